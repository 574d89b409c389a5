/*
 * Checks how the assembler sorts words into integers, reals and identifiers, and what numbers it
 * reads from them. A table runs each word through all three text checks, and a sweep over the byte
 * values ties the single-byte identifier check to the whole-text one. The number tests then parse
 * digitless forms such as "-" and ".", which the word table accepts as numbers, so both sides must
 * agree on them.
 */
#include <gtest/gtest.h>

#include "assembler/WordChecks.h"

using namespace GADRY_SCRIPT;

namespace {
// The expected answers for one word. No row sets more than one flag, and a row with none is a word
// that all three checks refuse.
struct WordCase {
    const char* text;
    bool integer;
    bool real;
    bool identifier;
};
} // namespace

TEST(WordChecks, Table) {
    const WordCase cases[] = {
        {"", false, false, false},
        {"0", true, false, false},
        {"123", true, false, false},
        {"-", true, false, false},
        {"-7", true, false, false},
        {"7-", false, false, false},
        {"--1", false, false, false},
        {".", false, true, false},
        {"5.", false, true, false},
        {".5", false, true, false},
        {"-.", false, true, false},
        {"-.5", false, true, false},
        {"3.25", false, true, false},
        {"1.2.3", false, false, false},
        {"1-.5", false, false, false},
        {"1e5", false, false, false},
        {"12abc", false, false, false},
        {"abc", false, false, true},
        {"_x1", false, false, true},
        {"g_Global_Op_Val1", false, false, true},
        {"a-b", false, false, false},
        {"a.b", false, false, false},
        {"x@", false, false, false},
        {"\xc3\xa9t\xc3\xa9", false, false, false},
        {"Mov", false, false, true},
    };
    for (const WordCase& c : cases) {
        EXPECT_EQ(isIntegerText(c.text), c.integer) << '"' << c.text << '"';
        EXPECT_EQ(isFloatText(c.text), c.real) << '"' << c.text << '"';
        EXPECT_EQ(isIdentifierText(c.text), c.identifier) << '"' << c.text << '"';
    }
}

// A byte an identifier may hold after its first character is one that makes
// a two-character identifier there.
TEST(WordChecks, IdentifierBytesAreThoseOfTwoCharacterIdentifiers) {
    for (int b = 0; b < 256; ++b) {
        // The leading 'a' is valid, so the result depends on b alone. The array has no terminator,
        // hence the explicit length 2, which also makes byte 0 count as a real second character.
        const char probe[2] = {'a', static_cast<char>(b)};
        EXPECT_EQ(isIdentifierByte(static_cast<unsigned char>(b)), isIdentifierText(std::string_view(probe, 2)))
            << b;
    }
}

#include <cmath>
#include <string>

#include "assembler/AsmNumbers.h"

TEST(AsmNumbers, IntegerTexts) {
    // 2147483648 is 2^31 and wraps to INT32_MIN; 4294967297 is 2^32 + 1 and leaves 1.
    const std::pair<const char*, int32_t> cases[] = {
        {"0", 0}, {"42", 42}, {"-7", -7}, {"-", 0}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN}, {"4294967297", 1},  // wraps at 32 bits
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parseIntText(text), value) << text;
}

TEST(AsmNumbers, RealTexts) {
    const std::pair<const char*, float> cases[] = {
        {".", 0.0f}, {"-.", 0.0f}, {"5.", 5.0f}, {".5", 0.5f}, {"-.25", -0.25f}, {"3.14159", 3.14159f},
        {"0.1", 0.1f},
    };
    // Compared without tolerance: "0.1" must give exactly the float 0.1f.
    for (const auto& [text, value] : cases) EXPECT_EQ(parseFloatText(text), value) << text;
    // Out of the float range: infinities; below it: zero.
    EXPECT_EQ(parseFloatText("1" + std::string(60, '0') + "."), INFINITY);
    // 10^400 exceeds even a double, while 10^60 above fits one and overflows only as a float.
    EXPECT_EQ(parseFloatText("-1" + std::string(400, '0') + "."), -INFINITY);
    EXPECT_EQ(parseFloatText("." + std::string(400, '0') + "1"), 0.0f);
    // 10^-61 is still a nonzero double and becomes zero only as a float; 10^-401 is too small for
    // either.
    EXPECT_EQ(parseFloatText("." + std::string(60, '0') + "1"), 0.0f);
}
