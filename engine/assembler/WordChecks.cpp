#include "assembler/WordChecks.h"

namespace GADRY_SCRIPT {

namespace {
constexpr bool isDigitChar(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool isLetterChar(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) noexcept { return isDigitChar(c); }
} // namespace

bool isIntegerText(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-') {
            // "-5" passes, while "5-3" fails here at i = 1.
            if (i != 0) return false;
        } else if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

bool isFloatText(std::string_view text) noexcept {
    if (text.empty()) return false;
    int dots = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            ++dots;
        } else if (c == '-') {
            if (i != 0) return false;
        } else if (!isDigit(c)) {
            return false;
        }
    }
    // The dots are only counted in the loop, so "1.2.3" is refused here with a count of 2.
    return dots == 1;
}

namespace {
// Characters an identifier may hold: digits, letters and '_'.
struct IdentifierChars {
    bool allowed[256] = {};
    constexpr IdentifierChars() {
        // The counter is an int because an unsigned char could never reach 256 and the loop would
        // not end.
        for (int c = 0; c < 256; ++c) {
            char ch = static_cast<char>(c);
            allowed[c] = isDigitChar(ch) || isLetterChar(ch) || ch == '_';
        }
    }
};
constexpr IdentifierChars identifierChars;
} // namespace

bool isIdentifierText(std::string_view text) noexcept {
    if (text.empty() || isDigit(text[0])) return false;
    // The cast keeps the index within 0 to 255; where char is signed, the byte 0xE9 would
    // otherwise index at -23.
    for (char c : text)
        if (!identifierChars.allowed[static_cast<unsigned char>(c)]) return false;
    return true;
}

bool isIdentifierByte(unsigned char c) noexcept { return identifierChars.allowed[c]; }

} // namespace GADRY_SCRIPT
