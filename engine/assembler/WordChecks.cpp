#include "assembler/WordChecks.h"

namespace GADRY_SCRIPT {

namespace {
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
} // namespace

bool isIntegerText(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '-') {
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
    return dots == 1;
}

bool isIdentifierText(std::string_view text) noexcept {
    if (text.empty() || isDigit(text[0])) return false;
    for (char c : text)
        if (!isDigit(c) && !isLetter(c) && c != '_') return false;
    return true;
}

} // namespace GADRY_SCRIPT
