#include <gtest/gtest.h>

#include "assembler/WordChecks.h"

using namespace GADRY_SCRIPT;

namespace {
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
