// Whole listings of scripts that need the expression, call and assignment
// nodes as well as the declarations.
#include <gtest/gtest.h>

#include "FrontendSupport.h"

using namespace fetest;

namespace {

std::string listing(const std::string& name) { return readFile(dataPath("listings/" + name)); }

// Copies the script to the scratch directory and compiles it there. A fatal error is returned as
// text in place of the listing, so the comparison fails with the message in view instead of with
// an empty result.
std::string compileScript(const std::string& name) {
    std::string dir = scratchDir("listing");
    std::string path = dir + "/" + name;
    writeFile(path, readFile(dataPath("fixtures/" + name)));
    SourceBuffer store;
    std::string message = fatalOf([&] { compileFile(store, path.c_str()); });
    if (!message.empty()) return "fatal: " + message + "\n";
    return listingOf(store);
}

struct ListingCase {
    const char* script;
    const char* expected;
};

class Listings : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listings, MatchTheExpectedText) {
    EXPECT_EQ(compileScript(GetParam().script), listing(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, Listings,
                         ::testing::Values(ListingCase{"call_example.gdr", "call_example.gsm"},
                                           ListingCase{"initialisers.gdr", "initialisers.gsm"},
                                           ListingCase{"nested_copies.gdr", "nested_copies.gsm"}));

} // namespace

namespace {

TEST(LongScripts, AStringScriptLineAndTheAssemblyTextAreNotCut) {
    // One source line of about 200000 characters whose assembly text runs
    // past 20000 lines.
    std::string text = "func Main(){";
    const int count = 21000;
    // All the declarations go into one string without a line end, numbered from v0 up to v20999.
    for (int i = 0; i < count; ++i) text += "var v" + std::to_string(i) + ";";
    text += "}";
    CompileContext ctx;
    ctx.source.appendToLine(0, text);
    SourceBuffer store;
    EXPECT_EQ(fatalOf([&] { compileLines(ctx, store); }), "");
    // Nine lines come before the first variable, which puts variable number i at index 9 + i. The
    // last one, v20999, is at 21008, and with two more lines behind it the listing has 21011.
    EXPECT_EQ(store.lineCount, 7 + 2 + count + 2);
    EXPECT_STREQ(store.line(9 + count - 1), "    Var v20999;");
    EXPECT_STREQ(store.line(store.lineCount - 1), "}");
}

struct ScriptMessage {
    std::vector<std::string> lines;
    std::string message;
};

TEST(InitialiserMessages, AreReportedWithTheirLineNumbers) {
    const std::vector<ScriptMessage> cases = {
        {{"func Main() {", "  var a[2] = {1 2};", "}"}, "error(Line: 2): expect ','"},
        {{"func Main() {", "  var a[2] = {1,", "  2;", "}"}, "error(Line: 3): expect ','"},
        {{"class P { var v; };", "func Main() {", "  var p = new P();", "  var a[2] = {p};", "}"},
         "error(Line: 4): array can't include class value"},
        {{"func Main() {", "  var a[2] = 1;", "}"}, "error(Line: 2): array must be initialised with '{'"},
    };
    for (const auto& c : cases) EXPECT_EQ(fatalOf([&] { compileText(c.lines); }), c.message) << c.lines[1];
}

} // namespace

namespace {

TEST(RepeatedCompilations, GiveTheSameListingWhenTheirLinesReuseFreedBlocks) {
    // Every compilation frees its code lines and the next one takes their
    // blocks again, also after a compilation that failed half-way.
    const std::string expected = listing("nested_copies.gsm");
    // The failing compilation comes last in a round, so the next round starts right after it, and
    // the two scripts in between take turns.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(compileScript("nested_copies.gdr"), expected) << round;
        EXPECT_EQ(compileScript("call_example.gdr"), listing("call_example.gsm")) << round;
        // It is enough here that the compilation fails; the exact wording is checked in
        // InitialiserMessages.
        EXPECT_NE(fatalOf([&] { compileText({"func Main() {", "  var a[2] = {1 2};", "}"}); }), "");
    }
}

} // namespace
