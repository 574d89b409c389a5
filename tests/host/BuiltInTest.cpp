// The built-in host functions and their exact output.
#include <climits>
#include <cstdio>
#include <string>

#include "HostTestSupport.h"
#include "runtime/HostFunction.h"

using namespace hosttest;

namespace {

// Runs Main with body and returns what it printed.
std::string printed(const std::string& body) {
    Program p(mainWith(body));
    return stdoutOf([&] { p.run(); });
}

// Feeds text to standard input for body, then gives it an empty input.
template <class F>
void withInput(const std::string& text, F&& body) {
    // One file per test process: ctest runs the cases of this program in parallel.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name keeps the cases apart and the process id keeps simultaneous runs of the same
    // case apart.
    std::string path = ::testing::TempDir() + "gadry_host_input_" + test->name() + "_" +
                       std::to_string(static_cast<long>(getpid())) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT_NE returns from the enclosing function, which therefore has to be void. On failure
    // body does not run.
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // The file is closed before this, so its buffered text is on disk when stdin opens it.
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    body();
    // Detaches stdin from the file before it is removed. A later read then meets the end of input
    // at once instead of waiting for a terminal.
    ASSERT_NE(std::freopen("/dev/null", "rb", stdin), nullptr);
    std::remove(path.c_str());
}

} // namespace

TEST(BuiltIns, InitScriptRegistersTheEightFunctionsGlobally) {
    auto& table = EngineRegistry::instance().globalHostFunctions;
    const char* names[] = {"__print", "__input", "__getch", "__newLine", "__error", "__strlen", "__itoa", "__atoi"};
    // Holding the old entries keeps them alive. Otherwise a new function could be allocated at a
    // freed address and look equal to the old one in the comparison below.
    std::vector<std::shared_ptr<HostFunction>> before;
    for (const char* n : names) {
        ASSERT_EQ(table.count(n), 1u) << n;
        EXPECT_FALSE(table.at(n)->returnsObject) << n;
        before.push_back(table.at(n));
    }
    gadry_initScript();  // again: the entries are replaced
    // Different pointers show that the second call built new entries instead of keeping those
    // already registered.
    for (size_t i = 0; i < 8; ++i) EXPECT_NE(table.at(names[i]), before[i]) << names[i];
}

TEST(BuiltIns, PrintFormatsByKind) {
    // Floats come out with six decimals and integers without any. Strings are printed without
    // quotes and with their inner spaces kept.
    struct Case {
        const char* push;
        const char* output;
    } cases[] = {
        {"Push -12;", "-12"},
        {"Push 0;", "0"},
        {"Push 1.5;", "1.500000"},
        {"Push -0.25;", "-0.250000"},
        {"Push \"a b  c\";", "a b  c"},
        {"Push \"\";", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printed(std::string(c.push) + "\nCallHost __print;"), c.output) << c.push;
    }
    EXPECT_EQ(printed("Push 1;\nCallHost __print;\nCallHost __newLine;\nPush 2;\nCallHost __print;"), "1\n2");
}

TEST(BuiltIns, PrintOfANullCellPrintsNothingAndLeavesIt) {
    // r0 is left unset and so pushes a Null above the 9 from r1. If __print removed the Null, r2
    // would receive the 9 and nothing would be left for r3.
    Program p(mainWith("Push r1;\nPush r0;\nCallHost __print;\nPop r2;\nPop r3;"));
    p.global(1) = Value::makeInt(9);
    std::string out = stdoutOf([&] { p.run(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(p.global(2).kind, ValueKind::Null);  // still there to be popped
    EXPECT_EQ(p.global(3).kind, ValueKind::Int);
}

TEST(BuiltIns, PrintOnAnEmptyStackIsFatal) {
    Program p(mainWith(""));
    p->stack->top = 0;
    // The callback is called directly on the emptied stack, without running Main, so that no
    // instruction has pushed anything before it.
    EXPECT_EQ(fatalOf([&] { EngineRegistry::instance().globalHostFunctions.at("__print")->callback(p.state()); }),
              "error: runtime stack out of range!");
}

TEST(BuiltIns, StringFunctions) {
    // __itoa also takes a Float and drops its fraction, so 3.9 gives "3" and not "4". An empty
    // string has length 0 and is not an error.
    Program p(mainWith("Push \"hello\";\nCallHost __strlen;\nPop r0;\n"
                       "Push -45;\nCallHost __itoa;\nPop r1;\n"
                       "Push 3.9;\nCallHost __itoa;\nPop r2;\n"
                       "Push \"\";\nCallHost __strlen;\nPop r3;"));
    p.run();
    EXPECT_EQ(p.global(0).intValue, 5);
    EXPECT_EQ(p.global(0).kind, ValueKind::Int);
    EXPECT_EQ(p.text(p.global(1)), "-45");
    EXPECT_EQ(p.text(p.global(2)), "3");
    EXPECT_EQ(p.global(3).intValue, 0);
}

TEST(BuiltIns, AtoiReadsTheLeadingNumber) {
    struct Case {
        const char* text;
        // Leading blanks and one sign are accepted, and reading stops at the first character that
        // is no digit. Without digits the result is 0, as for "--3". Values out of range stop at
        // the nearest limit: 99999999999 gives INT_MAX.
        int value;
    } cases[] = {
        {"42", 42},          {"  -42xyz", -42},      {"+7", 7},          {"\t\n 12 34", 12},
        {"abc", 0},          {"", 0},                {"-", 0},           {"--3", 0},
        {"2147483647", INT_MAX}, {"-2147483648", INT_MIN}, {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        Program p(mainWith(std::string("Push \"") + c.text + "\";\nCallHost __atoi;\nPop r0;"));
        p.run();
        EXPECT_EQ(p.global(0).kind, ValueKind::Int) << c.text;
        EXPECT_EQ(p.global(0).intValue, c.value) << c.text;
    }
}

TEST(BuiltIns, ErrorReportsTheTextAsAFatalError) {
    // The push and pop after the call would turn r0 into an Int, so a Null there shows that the
    // error ended the run.
    Program p(mainWith("Push \"it went wrong\";\nCallHost __error;\nPush 1;\nPop r0;"));
    EXPECT_EQ(p.runForError(), "it went wrong");
    EXPECT_EQ(p.global(0).kind, ValueKind::Null);  // nothing after it ran
}

TEST(BuiltIns, StringFunctionsRefuseOtherValues) {
    for (const char* fn : {"__error", "__strlen", "__atoi"}) {
        // An Int, a Float and a Null, the last from the unset r0. Numbers are not converted to
        // text, and the message names the function that refused.
        for (const char* push : {"Push 3;", "Push 1.5;", "Push r0;"}) {
            Program p(mainWith(std::string(push) + "\nCallHost " + fn + ";"));
            EXPECT_EQ(p.runForError(), std::string("runtime error: '") + fn + "' expects a string value")
                << fn << " " << push;
        }
    }
}

TEST(BuiltIns, InputReadsWholeLines) {
    // A long line checks that one __input call returns the whole line, not a piece of it with the
    // rest left for the next call.
    std::string longLine(5000, 'x');
    // The first line ends in "\r\n", and both characters must be gone from the result. The last
    // line has no newline and still counts in full. The fourth read finds nothing and gives an
    // empty string instead of an error.
    withInput("first line\r\n" + longLine + "\nlast", [&] {
        Program p(mainWith("CallHost __input;\nPop r0;\nCallHost __input;\nPop r1;\n"
                           "CallHost __input;\nPop r2;\nCallHost __input;\nPop r3;"));
        p.run();
        EXPECT_EQ(p.text(p.global(0)), "first line");
        EXPECT_EQ(p.text(p.global(1)), longLine);
        EXPECT_EQ(p.text(p.global(2)), "last");
        EXPECT_EQ(p.text(p.global(3)), "");  // end of input
    });
}

TEST(BuiltIns, GetchTakesOneKeyAndReturnsNothing) {
    withInput("kq", [&] {
        // The 5 is pushed first as a marker: if __getch pushed its key, Pop r0 would take that
        // instead. The "q" read afterwards shows that just one character was consumed.
        Program p(mainWith("Push 5;\nCallHost __getch;\nPop r0;\nCallHost __input;\nPop r1;"));
        p.run();
        EXPECT_EQ(p.global(0).intValue, 5);  // nothing pushed
        EXPECT_EQ(p.text(p.global(1)), "q");
    });
}
