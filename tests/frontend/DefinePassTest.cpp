#include <gtest/gtest.h>

#include "FrontendSupport.h"

using namespace fetest;

namespace {

struct MacroCase {
    std::vector<std::string> lines;
    std::vector<std::string> expanded;
};

class Macros : public ::testing::TestWithParam<MacroCase> {};

TEST_P(Macros, RewriteTheLinesThatUseThem) {
    CompileContext ctx;
    setSource(ctx, GetParam().lines);
    runDefinePass(ctx);
    std::vector<std::string> out;
    // Definition lines stay in the source unchanged, so out has as many lines as went in and the
    // #define text is part of the expected result.
    for (int i = 0; i < ctx.source.lineCount; ++i) out.push_back(ctx.source.line(i));
    EXPECT_EQ(out, GetParam().expanded);
    // The pass leaves the lexer where it found it.
    EXPECT_EQ(ctx.lineIndex, 0);
    EXPECT_EQ(ctx.column, 0);
}

INSTANTIATE_TEST_SUITE_P(
    DefinePass, Macros,
    ::testing::Values(
        MacroCase{{"#define N 100", "x = N;"}, {"#define N 100", "x = 100;"}},
        MacroCase{{"x = N;", "#define N 1", "y = N;"}, {"x = N;", "#define N 1", "y = 1;"}},
        MacroCase{{"#define N 1", "a = N;", "#define N 2", "b = N;"}, {"#define N 1", "a = 1;", "#define N 2", "b = 2;"}},
        MacroCase{{"#define ADD(a,b) a + b", "y = ADD(1,2);"}, {"#define ADD(a,b) a + b", "y =  1 + 2;"}},
        MacroCase{{"#define ADD(a, b) a + b", "y = ADD(1,2);"}, {"#define ADD(a, b) a + b", "y =  1 + b;"}},
        MacroCase{{"#define ADD(a,b) a+b", "y = ADD(1,2);"}, {"#define ADD(a,b) a+b", "y =  a+b;"}},
        MacroCase{{"#define F(x) x * 2", "y = F(1) + F(2);"}, {"#define F(x) x * 2", "y =  1 * 2 +  1 * 2(2);"}},
        MacroCase{{"#define F(x) x * 2", "y = F(3) + F(3);"}, {"#define F(x) x * 2", "y =  3 * 2 +  3 * 2;"}},
        MacroCase{{"#define N 1", "NN = N;"}, {"#define N 1", "11 = 1;"}},
        MacroCase{{"#define N 1", "s = \"N\" + N;"}, {"#define N 1", "s = \"1\" + 1;"}},
        MacroCase{{"#define A A + 1", "x = A;"}, {"#define A A + 1", "x = A + 1;"}},
        MacroCase{{"#define MSG \"hello\"", "__print(MSG);"}, {"#define MSG \"hello\"", "__print(\"hello\");"}},
        MacroCase{{"#define LONGNAME 1", "x = LONGNAME; y = LONGNAME;"},
                  {"#define LONGNAME 1", "x = 1; y = 1;"}},
        MacroCase{{"#define EMPTY", "x EMPTY;"}, {"#define EMPTY", "x ;"}},
        MacroCase{{"#define N   7", "x = N;"}, {"#define N   7", "x =   7;"}},
        MacroCase{{"#define SQ(v) v*v (v)", "y = SQ(k);"}, {"#define SQ(v) v*v (v)", "y =  v*v (k);"}},
        MacroCase{{"#define G(p) [p] p.x", "y = G(q);"}, {"#define G(p) [p] p.x", "y =  [q] q.x;"}},
        MacroCase{{"#define F() 9", "y = F();"}, {"#define F() 9", "y =  9;"}},
        // A definition after lines with "#", "@" and quotes of every kind
        // is still found.
        MacroCase{{"s = \"@#x\" + \"#\"; // #def", "#define N 5", "y = N;"},
                  {"s = \"@#x\" + \"#\"; // #def", "#define N 5", "y = 5;"}},
        MacroCase{{"s = \"a@\"b@@\";", "t = \"", "#\";", "#define N 6", "y = N;"},
                  {"s = \"a@\"b@@\";", "t = \"", "#\";", "#define N 6", "y = 6;"}},
        MacroCase{{"x = 1; ##define N 7", "y = N;"}, {"x = 1; ##define N 7", "y = N;"}},
        MacroCase{{"s = \"@#define\";", "#define N 8", "y = N;"},
                  {"s = \"@#define\";", "#define N 8", "y = 8;"}}));

TEST(DefinePass, ARewrittenLineKeepsItsWholeText) {
    CompileContext ctx;
    std::string body(3000, 'z');
    setSource(ctx, {"#define B " + body, "x = B + B;"});
    runDefinePass(ctx);
    // The rewritten line is 4 + 3000 + 3 + 3000 + 1 = 6008 characters long.
    EXPECT_EQ(std::string(ctx.source.line(1)), "x = " + body + " + " + body + ";");
}

// A source without definitions is still read to its end: an unclosed string
// literal stops the pass, a closed one (quotes escaped with "@", strings over
// several lines) does not.
TEST(DefinePass, WithoutDefinitionsOnlyAnUnclosedStringIsFatal) {
    struct Case {
        std::vector<std::string> lines;
        std::string message;
    };
    const Case cases[] = {
        {{"x = 1;", "y = \"a\";"}, ""},
        {{"x = \"abc", "def"}, "expect \""},
        {{"x = \"a@\"", "y;"}, "expect \""},
        {{"x = \"a@\"\";", "y;"}, ""},
        {{"x = \"a@", "\"b"}, ""},
        {{"x = \"a@@\"", "y;"}, ""},
        {{"s = \"#define\";", "t = \""}, "expect \""},
        {{"\"", "", "\""}, ""},
        {{"// \"", "x"}, "expect \""},
        {{"s = \"#\";", "t = \"@#\" + \"#defin"}, "expect \""},
    };
    for (const Case& c : cases) {
        CompileContext ctx;
        setSource(ctx, c.lines);
        EXPECT_EQ(fatalOf([&] { runDefinePass(ctx); }), c.message) << c.lines[0];
        if (c.message.empty()) {
            EXPECT_EQ(ctx.lineIndex, 0);
            EXPECT_EQ(ctx.column, 0);
        }
    }
}

} // namespace
