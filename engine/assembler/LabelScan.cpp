/*
 * Reads the whole text once into position lists and then answers each forward label search with
 * binary searches. The constructor appends in token order, which leaves every list sorted without
 * a sort, and countAhead depends on that order. A search takes the nearest label of the wanted
 * name, gives up if an ill-formed Lab statement comes before it, and otherwise subtracts two
 * running counts.
 */
#include "assembler/LabelScan.h"

#include <algorithm>
#include <limits>

#include "assembler/AsmLexer.h"
#include "compiler/SourceBuffer.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

using namespace AsmTokenCode;

LabelScanIndex::LabelScanIndex(const SourceBuffer& lines) {
    AsmLexPosition pos;
    int64_t number = 0;
    // Reads the next token; false at the end of the stream.
    auto next = [&](int& code) {
        code = scanLexToken(lines, pos);
        ++number;
        if (code == AsmUnterminatedString) {
            endsInString_ = true;
            return false;
        }
        return code != EndOfInput;
    };
    int code = 0;
    while (next(code)) {
        if (code == InstrWord) {
            instrTokens_.push_back(number);
        } else if (code == DirectiveWord && pos.tokenText == "Lab") {
            int64_t labToken = number;
            int32_t instrBefore = static_cast<int32_t>(instrTokens_.size());
            bool wellFormed = true;
            // The text ends inside the statement, so it is left unrecorded and can't be found.
            if (!next(code)) break;
            if (code != Colon) wellFormed = false;
            if (!next(code)) break;
            if (code != Ident) wellFormed = false;
            byName_[pos.tokenText].push_back({labToken, instrBefore});
            if (!wellFormed) illFormed_.push_back(labToken);
        }
    }
}

int32_t LabelScanIndex::countAhead(const std::string& name, int64_t afterToken) const {
    constexpr int64_t None = std::numeric_limits<int64_t>::max();
    int64_t matchToken = None;
    int32_t instrBefore = 0;
    auto found = byName_.find(name);
    if (found != byName_.end()) {
        const auto& list = found->second;
        auto it = std::upper_bound(list.begin(), list.end(), afterToken,
                                   [](int64_t t, const LabelStatement& s) { return t < s.token; });
        if (it != list.end()) {
            matchToken = it->token;
            instrBefore = it->instrBefore;
        }
    }
    auto stop = std::upper_bound(illFormed_.begin(), illFormed_.end(), afterToken);
    // This test comes before the one for an unfinished string, because a scan that stops here
    // never reaches the end of the text.
    if (stop != illFormed_.end() && *stop < matchToken) return -1;
    if (matchToken == None) {
        if (endsInString_) fatalError("expect \"");
        return -1;
    }
    auto counted = std::upper_bound(instrTokens_.begin(), instrTokens_.end(), afterToken);
    // With instruction words at tokens 2, 6 and 10 and the label at token 14, instrBefore is 3. A
    // search from token 7 has two words behind it, so the result is 3 - 2 = 1.
    return instrBefore - static_cast<int32_t>(counted - instrTokens_.begin());
}

} // namespace GADRY_SCRIPT
