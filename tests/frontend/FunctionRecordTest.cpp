// Recording a function passes over its body; the lexer must end where reading
// every token of the body would leave it, previous included.
#include <gtest/gtest.h>

#include <random>

#include "FrontendSupport.h"
#include "compiler/SyntaxNode.h"

using namespace fetest;

namespace {

// Line indexes count from 0 and a column is the place just past the token. In "func f(var a) { x;
// }" the closing brace is the twentieth character, so column is 20, and the semicolon before it
// ends at previousColumn 18.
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
    // The line base is left alone here, so the reported number is the index plus one.
    EXPECT_EQ(ctx.lineNumber, c.lineIndex + 1);
    EXPECT_EQ(ctx.skippingSpace, 0);
    EXPECT_EQ(ctx.previous.lineIndex, c.previousLine);
    EXPECT_EQ(ctx.previous.column, c.previousColumn);
    EXPECT_EQ(std::string(ctx.previous.text()), c.previousText);
    EXPECT_EQ(ctx.previous.lineNumber, c.previousLine + 1);
    // Passing over the body is not enough: the function must also have been entered under its
    // name.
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
        RecordCase{{"func f(var a) {", "x; } y"}, 1, 4, "}", 1, 2, ";"},
        RecordCase{{"func f(var a) {", "g(1)", "}"}, 2, 1, "}", 1, 4, ")"},
        RecordCase{{"func f(var a) {", "x = 3.", "}"}, 2, 1, "}", 1, 6, "3."},
        RecordCase{{"func f(var a) {", "x = b", "  ", "\t}"}, 3, 2, "}", 1, 5, "b"},
        RecordCase{{"func f(var a) {", "x = \"s\"  ", "}"}, 2, 1, "}", 1, 7, "s"},
        RecordCase{{"func f(var a) {}"}, 0, 16, "}", 0, 15, "{"},
        RecordCase{{"func f(var a) { [a,", "  ]\t}"}, 1, 5, "}", 1, 3, "]"}));

// Two different messages are possible. Running out of input between tokens reports the unexpected
// end, but inside a literal the missing quote is reported instead. In the last case the only brace
// is literal text, so the body is still open at the end.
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

// Random bodies (braces, blanks, words, literals with quotes, "@" and line
// ends inside them, lines of every length around eight-byte boundaries,
// blanks and tabs at their ends): recording passes over the body exactly as
// reading its tokens one by one and counting braces does, or fails with the
// same message. Every other round the lines come from a file, kept where
// they were read (the last one at the end of its block).
TEST(FunctionRecord, RandomBodiesEndAsReadingEveryTokenDoes) {
    static const char* const pieces[] = {"{", "}", " ", "\t", "x", "ab1", ";", "=", "1.5", "\"s\"", "\"}{\"",
                                         "\"a@\"b\"", "\"open", "close\"", "@", "\"@", "{{", "}}", "  ",
                                         ")", "(", ",", ".", "2.", "[", "]", ":", "+", "abcdefg", "abcdefgh",
                                         "k       ", "\t \t", "\"abcdefg}\"", "y|{"};
    std::mt19937 rng(31337);
    const std::string dir = scratchDir("records");
    for (int round = 0; round < 4000; ++round) {
        std::vector<std::string> lines = {rng() % 2 ? "func f(var a)" : "func f(var a) {"};
        const int count = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < count; ++i) {
            std::string line;
            const int n = static_cast<int>(rng() % 7);
            for (int k = 0; k < n; ++k) line += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            lines.push_back(line);
        }
        if (rng() % 2) lines.push_back("}");
        const bool fromFile = round % 2 == 1;
        const std::string path = dir + "/body.gdr";
        if (fromFile) {
            std::string text;
            for (const std::string& line : lines) text += line + "\n";
            writeFile(path, text);
        }
        const auto load = [&](CompileContext& ctx) {
            if (fromFile)
                ctx.source.loadFile(path.c_str(), 0);
            else
                setSource(ctx, lines);
        };

        CompileContext recorded;
        load(recorded);
        const std::string recordError = fatalOf([&] { runNode(recorded, "Statement"); });

        CompileContext read;
        load(read);
        const std::string readError = fatalOf([&] {
            for (int i = 0; i < 6; ++i) nextToken(read); // func f ( var a )
            int depth = 0;
            bool opened = false;
            for (;;) {
                const int code = nextToken(read);
                if (code == ScriptTok::EndOfInput) fatalError("error: unexpect end  ");
                if (code == ScriptTok::LBrace) {
                    ++depth;
                    opened = true;
                } else if (code == ScriptTok::RBrace) {
                    --depth;
                }
                if (opened && depth == 0) return;
            }
        });
        ASSERT_EQ(recordError, readError) << round;
        if (!readError.empty()) continue;
        ASSERT_EQ(recorded.lineIndex, read.lineIndex) << round;
        ASSERT_EQ(recorded.column, read.column) << round;
        ASSERT_EQ(recorded.tokenText, read.tokenText) << round;
        ASSERT_EQ(recorded.lineNumber, read.lineNumber) << round;
        ASSERT_EQ(recorded.previous.lineIndex, read.previous.lineIndex) << round;
        ASSERT_EQ(recorded.previous.column, read.previous.column) << round;
        ASSERT_EQ(recorded.previous.text(), read.previous.text()) << round;
        ASSERT_EQ(recorded.previous.lineNumber, read.previous.lineNumber) << round;
    }
}

} // namespace
