// Recording a function passes over its body; the lexer must end where reading
// every token of the body would leave it, previous included.
#include <gtest/gtest.h>

#include "FrontendSupport.h"
#include "compiler/SyntaxNode.h"

using namespace fetest;

namespace {

struct RecordCase {
    std::vector<std::string> lines;
    int lineIndex, column;           // after the closing brace
    std::string tokenText;
    int previousLine, previousColumn; // after the token before it
    std::string previousText;
};

class RecordedBodies : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordedBodies, LeaveTheLexerAfterTheClosingBrace) {
    const RecordCase& c = GetParam();
    CompileContext ctx;
    setSource(ctx, c.lines);
    EXPECT_EQ(fatalOf([&] { runNode(ctx, "Statement"); }), "");
    EXPECT_EQ(ctx.lineIndex, c.lineIndex);
    EXPECT_EQ(ctx.column, c.column);
    EXPECT_EQ(ctx.tokenText, c.tokenText);
    EXPECT_EQ(ctx.lineNumber, c.lineIndex + 1);
    EXPECT_EQ(ctx.skippingSpace, 0);
    EXPECT_EQ(ctx.previous.lineIndex, c.previousLine);
    EXPECT_EQ(ctx.previous.column, c.previousColumn);
    EXPECT_EQ(std::string(ctx.previous.text()), c.previousText);
    EXPECT_EQ(ctx.previous.lineNumber, c.previousLine + 1);
    EXPECT_TRUE(ctx.functions.count("f"));
}

INSTANTIATE_TEST_SUITE_P(
    FunctionRecord, RecordedBodies,
    ::testing::Values(
        RecordCase{{"func f(var a) {", " x;", "}", " y"}, 2, 1, "}", 1, 3, ";"},
        RecordCase{{"func f(var a) { x; }"}, 0, 20, "}", 0, 18, ";"},
        RecordCase{{"func f(var a) {", "s = \"a", "b\"; }"}, 2, 5, "}", 2, 3, ";"},
        RecordCase{{"func f(var a) {", "s = \"}{\";", "", "}"}, 3, 1, "}", 1, 9, ";"},
        RecordCase{{"func f(var a) {", "s = \"@\"}\";", "  {  {", "}}", "\t}\t"}, 4, 2, "}", 3, 2, "}"},
        RecordCase{{"func f(var a)", "", "{", "", "}"}, 4, 1, "}", 2, 1, "{"},
        RecordCase{{"func f(var a) {", "a = \"x@", "\"; }"}, 2, 4, "}", 2, 2, ";"},
        RecordCase{{"func f(var a) }", "{", " a;", "}", "}"}, 1, 1, "{", 0, 15, "}"},
        RecordCase{{"func f(var a) {", "x; } y"}, 1, 4, "}", 1, 2, ";"}));

TEST(FunctionRecord, AnOpenBodyIsFatal) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"func f(var a) {", "  a = 1;"}, "error: unexpect end  "},
        {{"func f(var a) {", "  s = \"abc"}, "expect \""},
        {{"func f(var a) {", "  s = \"}\";"}, "error: unexpect end  "},
    };
    for (const auto& [lines, message] : cases) {
        CompileContext ctx;
        setSource(ctx, lines);
        EXPECT_EQ(fatalOf([&] { runNode(ctx, "Statement"); }), message) << lines[1];
    }
}

} // namespace
