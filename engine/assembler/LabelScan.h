// Forward label search in linear time.
//
// A forward label reference is resolved by scanning the text ahead of the
// reference: the instruction words up to the first "Lab : name" further on
// are counted, in whatever function they stand, and the scan gives up at
// the end of the text or at the first ill-formed Lab statement. Doing that
// scan afresh for every reference costs the square of the text; instead the
// text is tokenised once, recording for every Lab statement where it stands
// in the token stream and how many instruction words precede it, and every
// search becomes a lookup. Since the assembler reads the same token stream
// from the start, a token's number (tokenNumber) names the same place in
// both.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace GADRY_SCRIPT {

class SourceBuffer;

class LabelScanIndex {
public:
    explicit LabelScanIndex(const SourceBuffer& lines);

    // The number of instruction words between token afterToken and the
    // first label called `name` after it, or -1 when the scan stops first.
    // When the scan would run into a string literal that the text ends in,
    // the fatal error "expect \"" is raised, as the scan itself would.
    int32_t countAhead(const std::string& name, int64_t afterToken) const;

private:
    struct LabelStatement {
        int64_t token;        // number of the Lab word
        int32_t instrBefore;  // counted instruction words before it
    };
    // Lab statements by the text of their name token, in text order.
    std::unordered_map<std::string, std::vector<LabelStatement>> byName_;
    // Lab statements that stop the scan (no ':' or no identifier), in order.
    std::vector<int64_t> illFormed_;
    // Numbers of the counted instruction words, in order.
    std::vector<int64_t> instrTokens_;
    // The text ends inside a string literal.
    bool endsInString_ = false;
};

} // namespace GADRY_SCRIPT
