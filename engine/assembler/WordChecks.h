// The word checks shared by the assembly lexer and the script lexer.
#pragma once

#include <string_view>

namespace GADRY_SCRIPT {

// Not empty; only digits and '-'; a '-' only as the first character.
// A lone "-" passes.
bool isIntegerText(std::string_view text) noexcept;
// Not empty; only digits, '.' and '-'; exactly one '.'; a '-' only as the
// first character. ".", "5.", ".5", "-." and "-.5" pass.
bool isFloatText(std::string_view text) noexcept;
// Not empty; the first character is not a digit; only ASCII letters, digits
// and '_'.
bool isIdentifierText(std::string_view text) noexcept;
// Whether an identifier may hold byte c after its first character: an ASCII
// letter, digit or '_'.
bool isIdentifierByte(unsigned char c) noexcept;

} // namespace GADRY_SCRIPT
