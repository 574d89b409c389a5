// Malformed inputs on every input surface end in a clear fatal error (here
// returned through the error handler), never in a crash or a hang.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assembler/Link.h"
#include "compiler/NestingGuard.h"
#include "runtime/RuntimeState.h"
#include "RobustSupport.h"

using namespace GADRY_SCRIPT;
using robust::fatalOf;
using robust::repeat;

namespace {

// Feeds malformed script texts, script files, assembly texts and cut program files to the engine
// and compares the fatal message word for word. The table tests pair a label with an input and the
// expected message, where an empty message means the input must be accepted. scriptTextMessage
// compiles and then runs a text and prefixes the message with the phase that failed, so a row also
// fixes when the error appears. The file tests write their inputs to the scratch folder first and
// load them by path.
struct Case {
    const char* what;
    std::string input;
    std::string message;
};

// Compiling a script text, then (when it compiles) running it.
std::string scriptTextMessage(const std::string& code) {
    RuntimeState* state = nullptr;
    // A null state without a message becomes a fatal error too, so an empty message guarantees a
    // state to execute below.
    std::string message = fatalOf([&] { state = gadry_loadScriptCode(code.c_str()); if (!state) fatalError("no state"); });
    if (!message.empty()) return "compile: " + message;
    message = fatalOf([&] { gadry_execute(state); });
    gadry_destroyRuntimeState(state);
    return message.empty() ? "" : "run: " + message;
}

std::string chainOfFunctions(int n) {
    // f<i> calls f<i+1>; each is compiled at its first call, inside the
    // compilation of its caller.
    std::string text;
    text += "func f" + std::to_string(n) + "() { } ";
    for (int i = n - 1; i >= 1; --i)
        text += "func f" + std::to_string(i) + "() { f" + std::to_string(i + 1) + "(); } ";
    text += "func Main() { f1(); }";
    return text;
}

} // namespace

// The rows with a "run: " prefix must compile first; endless recursion and oversized arrays fail
// only once they need stack cells.
TEST(BadInput, ScriptTexts) {
    const std::vector<Case> cases = {
        {"unterminated string", "func Main() { var s = \"abc; }", "compile: expect \""},
        {"missing closing brace", "func Main() { var a = 1;", "compile: error: unexpect end of file"},
        {"extra closing brace", "func Main() { var a = 1; } }", "compile: error(Line: 1): unexpect input '}'"},
        {"unclosed parenthesis", "func Main() { var a = (1 + 2; }", "compile: error(Line: 1): expect ')'"},
        {"nested parentheses", "func Main() { var a = " + repeat("(", 100000) + "1" + repeat(")", 100000) + "; }",
         "compile: error(Line: 1): program nested too deeply"},
        {"nested blocks", "func Main() { " + repeat("if (1) { ", 5000) + repeat("} ", 5000) + "}",
         "compile: error(Line: 1): program nested too deeply"},
        {"chain of functions compiled on demand", chainOfFunctions(5000),
         "compile: error(Line: 1): program nested too deeply"},
        {"deep script recursion", "func f(var n) { return f(n + 1); } func Main() { f(1); }",
         "run: error: runtime stack out of range!"},
        {"global array larger than the stack", "var a[100000000]; func Main() { a[1] = 2; }",
         "run: error: runtime stack out of range!"},
        {"local array larger than the stack", "func Main() { var a[6000]; a[1] = 2; }",
         "run: error: runtime stack out of range!"},
    };
    // Several rows expect the same message, so the label is what identifies a failing row.
    for (const Case& c : cases) EXPECT_EQ(scriptTextMessage(c.input), c.message) << c.what;
}

TEST(BadInput, MacroArgumentHoldingItsParameterNameEnds) {
    // The argument " x " holds the parameter x as a word; substituting
    // inside the inserted argument once grew the body without end.
    EXPECT_EQ(scriptTextMessage("#define F(x) x\nvar r;\nfunc Main() { var x = 5; r = F( x ); }\n"), "");
}

TEST(BadInput, MacroThatBringsBackItsOwnUseStops) {
    // Every "x" of the line is replaced, also those of the bodies inserted
    // after the reading position, each of which brings more.
    EXPECT_EQ(scriptTextMessage("#define x = ho x =x +s;\nx =x +s;\n"),
              "compile: error(Line: 2): macro expansion too long");
    // Many uses of a macro on one line are fine.
    EXPECT_EQ(scriptTextMessage("#define ONE 1\nvar r;\nfunc Main() { r = " + repeat("ONE + ", 500) + "ONE; }\n"), "");
}

TEST(BadInput, NestingBelowTheLimitCompiles) {
    // The counts follow the limit if it changes. With a limit of 1000 they would be 900
    // parentheses (900 levels), 400 ifs (800 levels) and 100 functions (about 700 levels).
    // Multiplying before dividing matters, since 9 / 10 is 0 in integers.
    const int parens = MaxCompileNesting * 9 / 10;  // one level each
    const int ifs = MaxCompileNesting * 4 / 10;     // two levels each
    const int chain = MaxCompileNesting / 10;       // about seven levels each
    EXPECT_EQ(scriptTextMessage("func Main() { var a = " + repeat("(", parens) + "1" + repeat(")", parens) + "; }"), "");
    EXPECT_EQ(scriptTextMessage("func Main() { " + repeat("if (1) { ", ifs) + repeat("} ", ifs) + "}"), "");
    EXPECT_EQ(scriptTextMessage(chainOfFunctions(chain)), "");
}

TEST(BadInput, HugeIntegerLiteralsWrapAroundAsInAssemblyText) {
    // Script literals and assembly operands take the value modulo 2^32.
    RuntimeState* state = nullptr;
    ASSERT_EQ(fatalOf([&] {
                  state = gadry_loadScriptCode(
                      "var a;\nvar b;\nvar c;\nfunc Main() {\n a = 99999999999999999999;\n b = 4294967297;\n"
                      " switch (b) {\n case 4294967297:\n c = 1;\n break;\n default:\n c = 2;\n }\n}\n");
              }),
              "");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(fatalOf([&] { gadry_execute(state); }), "");
    // The literal is 10^20 - 1, which leaves 1661992959 modulo 2^32; that is below 2^31, so it
    // reads back as a positive int.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "a"), 1661992959);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "b"), 1);
    // The case label wraps to 1 just as b = 2^32 + 1 does, so the case matches; a label converted
    // differently would fall to default and give 2.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "c"), 1);
    gadry_destroyRuntimeState(state);
}

TEST(BadInput, ScriptFiles) {
    const std::string dir = robust::scratchDir().string() + "/";
    // Three lines are fixed (header and both braces) and n - 3 declarations fill the rest, so
    // lines(20000) declares a0 to a19996. The two rows that use it sit on either side of the
    // accepted line count.
    auto lines = [](int n) {
        std::string text = "func Main()\n{\n";
        for (int i = 0; i < n - 3; ++i) text += "var a" + std::to_string(i) + ";\n";
        return text + "}\n";
    };
    robust::writeFile("cycle_a.gdr", "#include \"cycle_b.gdr\"\nfunc Main()\n{\n    fb();\n}\n");
    robust::writeFile("cycle_b.gdr", "#include \"cycle_a.gdr\"\nfunc fb()\n{\n}\n");
    // Building the table also writes the files: writeFile returns the path, which becomes the
    // row's input.
    const std::vector<Case> cases = {
        {"unterminated block comment", robust::writeFile("comment.gdr", "func Main()\n{\n /* open\n}\n"),
         "error: unexpect end of file"},
        {"unterminated string", robust::writeFile("string.gdr", "func Main()\n{\n var s = \"open;\n}\n"),
         "expect \""},
        {"include without closing quote", robust::writeFile("include.gdr", "#include \"x.gdr\nfunc Main()\n{\n}\n"),
         "error: expert '\"'"},
        {"include of a missing file", robust::writeFile("missing.gdr", "#include \"no_such_file.gdr\"\nfunc Main()\n{\n}\n"),
         "source file read fail!"},
        {"missing script", dir + "no_such_script.gdr", "source file read fail!"},
        {"not a script name", robust::writeFile("script.txt", "func Main()\n{\n}\n"), "error: not script file!"},
        {"20000 lines", robust::writeFile("lines20000.gdr", lines(20000)), ""},
        {"20001 lines", robust::writeFile("lines20001.gdr", lines(20001)), "error: code line num out of range!"},
    };
    for (const Case& c : cases) {
        RuntimeState* state = nullptr;
        EXPECT_EQ(fatalOf([&] { state = gadry_loadScriptFile(c.input.c_str()); }), c.message) << c.what;
        // Only an accepted input, such as the 20000 line file, leaves a state to destroy.
        if (state) gadry_destroyRuntimeState(state);
    }
    // Two files that include each other are each loaded once.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The cycle files are loaded and included by bare name, so the test moves into their folder
    // for the load.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    RuntimeState* state = nullptr;
    // The message is checked only after the working directory is restored, because that directory
    // belongs to the whole process and a failed check must not leave later tests in the scratch
    // folder.
    const std::string cycle = fatalOf([&] { state = gadry_loadScriptFile("cycle_a.gdr"); });
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(cycle, "");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(fatalOf([&] { gadry_execute(state); }), "");
    gadry_destroyRuntimeState(state);
}

TEST(BadInput, AssemblyTexts) {
    const std::string frame = "Var t1;\nVar t2;\nVar t3;\nVar t4;\nVar t5;\nVar t6;\nVar t7;\n";
    const std::vector<Case> cases = {
        {"function without its closing brace", frame + "Func Main\n{\nRet 0;\n",
         "error(line: 9): unexpert end of function,foggeted '}'?"},
        {"unterminated string", frame + "Var x;\nFunc Main\n{\nMov x,\"open;\nRet 0;\n}\n",
         "error(line: 10): unexpert end of function,foggeted '}'?"},
        {"jump to a missing label", frame + "Func Main\n{\nJmp Nowhere;\nRet 0;\n}\n",
         "error(Line: 10): unkown identifier 'Nowhere'"},
        {"unknown mnemonic", frame + "Func Main\n{\nFly 1;\nRet 0;\n}\n",
         "error(Line : 10): unknown identifier 'Fly'"},
        {"too many instructions", frame + "Var x;\nFunc Main\n{\n" + repeat(repeat("Inc x; ", 10) + "\n", 4001) + "Ret 0;\n}\n",
         "error: program has more than 40000 instructions"},
        {"huge integer operand", frame + "Var x;\nFunc Main\n{\nMov x,99999999999999999999;\nRet 0;\n}\n", ""},
        {"chunk number out of the table", frame + "Func Main\n{\nNew 7;\nRet 0;\n}\n",
         "error: data chunk 7 not declared"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(testcommon::linkError(c.input), c.message) << c.what;
    }
}

TEST(BadInput, EveryTruncationOfAProgramFile) {
    const std::string script = robust::writeFile(
        "program.gdr",
        "class Point\n{\n    var x;\n    var y;\n};\nvar names[3];\n"
        "func twice(var n)\n{\n    return n * 2;\n}\n"
        "func Main()\n{\n    var p = new Point();\n    p.x = twice(21);\n    names[1] = \"two\";\n"
        "    __print(p.x);\n}\n");
    const std::string program = robust::scratchDir().string() + "/program.gxe";
    ASSERT_EQ(fatalOf([&] { gadry_compileAsgxeFile(script.c_str(), program.c_str()); }), "");
    const std::string bytes = robust::readFile(program);
    // A nearly empty file would let the loop below pass while proving little.
    ASSERT_GT(bytes.size(), 100u);
    const std::string cut = robust::scratchDir().string() + "/cut.gxe";
    const std::string expected = "error: bad program file '" + cut + "'";
    // Lengths run from 0 to one byte short of the whole file. The same cut.gxe is rewritten each
    // round, so one expected message serves all lengths.
    for (size_t n = 0; n < bytes.size(); ++n) {
        robust::writeFile("cut.gxe", bytes.substr(0, n));
        RuntimeState* state = nullptr;
        ASSERT_EQ(fatalOf([&] { state = gadry_loadgxeFile(cut.c_str()); }), expected) << "cut at " << n;
        ASSERT_EQ(state, nullptr);
    }
    RuntimeState* state = nullptr;
    // The uncut file still loads, which shows that the rejections above come from the cuts and not
    // from the program itself.
    EXPECT_EQ(fatalOf([&] { state = gadry_loadgxeFile(program.c_str()); }), "");
    ASSERT_NE(state, nullptr);
    gadry_destroyRuntimeState(state);
}
