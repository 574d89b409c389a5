// The lifecycle entry points: run once, load and run, destroy, and the
// once-per-state run of top-level code.
#include <optional>
#include <string>
#include <vector>

#include "CodegenSupport.h"
#include "gadryScript.h"
#include "runtime/EngineRegistry.h"

namespace gadry_test {
namespace {

// Drives the host-facing calls that run, load, execute and destroy scripts, and checks them by
// their effects. Scripts call the host function record, which appends its argument to g_recorded,
// so a test compares one list to see which code ran, in what order and with which values. Fatal
// errors reach the handler that the fixture installs, and message() reads back the latest one. The
// list and the stored messages are both global, so SetUp empties them before each test. Where
// registration matters, the size of the engine registry is compared before and after.
std::vector<int> g_recorded;

// Takes one int off the state's stack per call, so script calls pass exactly one argument.
void GADRY_CDECL record(RuntimeState* state) { g_recorded.push_back(gadry_popValueAsInt(state)); }

class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorded.clear();
        gadry_initScript();
        gadry_registerGlobalHostFunc(record, "record", "");
        // Constructing the capture empties the shared message list and installs the handler, so
        // message() starts as "" in each test.
        errors_.emplace();
    }
    // Destroying the capture removes the handler, so later tests in the process do not inherit it.
    void TearDown() override { errors_.reset(); }
    // The last fatal message since the test began or since clearMessage().
    std::string message() const { return errors_->last(); }
    // A successful call does not reset the last message, so clear it before expecting "" after an
    // earlier failure.
    static void clearMessage() { testcommon::ErrorCapture::messages().clear(); }
    static size_t stateCount() { return EngineRegistry::instance().states.size(); }
    // Files stay in the binary folder and are overwritten on the next run. Give each use its own
    // name, since tests may run in parallel processes.
    std::string scriptFile(const std::string& name, const std::string& text) {
        std::string path = std::string(GADRY_BINARY_DIR) + "/entry_" + name + ".gdr";
        writeFile(path, text);
        return path;
    }

private:
    // Optional, so that the handler's lifetime follows SetUp and TearDown rather than the
    // fixture's construction.
    std::optional<testcommon::ErrorCapture> errors_;
};

TEST_F(EntryPoints, DoStringRunsTheCodeAsMainAndLeavesNoState) {
    size_t before = stateCount();
    gadry_doString("record(1); record(2 + 3);");
    EXPECT_EQ(message(), "");
    EXPECT_EQ(g_recorded, (std::vector<int>{1, 5}));
    // Compared with the earlier count, not with zero, so the test does not depend on an empty
    // registry.
    EXPECT_EQ(stateCount(), before);
}

TEST_F(EntryPoints, DoFileRunsOnceWithoutRegisteringAState) {
    size_t before = stateCount();
    gadry_doFile(scriptFile("dofile", "var n = 40;\nfunc Main() {\n  n += 2;\n  record(n);\n}\n").c_str());
    EXPECT_EQ(message(), "");
    EXPECT_EQ(g_recorded, (std::vector<int>{42}));
    EXPECT_EQ(stateCount(), before);
}

TEST_F(EntryPoints, LoadedFileTwiceGivesIndependentStates) {
    std::string path = scriptFile("twice", "var n;\nfunc Main() {\n  n += 1;\n  record(n);\n}\n");
    RuntimeState* a = gadry_loadScriptFile(path.c_str());
    RuntimeState* b = gadry_loadScriptFile(path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    gadry_execute(a);
    gadry_execute(a);
    gadry_destroyRuntimeState(a);
    gadry_execute(b);
    // Each state has its own n: a counts 1, 2 over two runs, then b starts again at 1 although a
    // has been destroyed.
    EXPECT_EQ(g_recorded, (std::vector<int>{1, 2, 1}));
    // State b outlives this call with its globals intact: the next execute takes n from 1 to 2.
    gadry_exitScript();
    gadry_execute(b);
    EXPECT_EQ(g_recorded, (std::vector<int>{1, 2, 1, 2}));
    gadry_destroyRuntimeState(b);
    EXPECT_EQ(message(), "");
}

TEST_F(EntryPoints, TopLevelCodeRunsOncePerStateBeforeMain) {
    const char* code = "var n = 100; record(n); func Main() { n += 1; record(n); }";
    RuntimeState* a = gadry_loadScriptCode(code);
    RuntimeState* b = gadry_loadScriptCode(code);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    gadry_execute(a);
    gadry_execute(a);
    gadry_execute(b);
    // State a records 100 from the top-level code and 101 from Main, then only 102 on its second
    // run. State b starts over with 100 and 101.
    EXPECT_EQ(g_recorded, (std::vector<int>{100, 101, 102, 100, 101}));
    gadry_destroyRuntimeState(a);
    gadry_destroyRuntimeState(b);
}

TEST_F(EntryPoints, HostRequestedCallsSeeTheTopLevelValues) {
    RuntimeState* s = gadry_loadScriptCode(
        "var base = 7; func get(var x) { return base + x; } func Main() { record(get(0)); }");
    ASSERT_NE(s, nullptr);
    gadry_execute(s);
    // Arguments are pushed before the call, and the last parameter of gadry_callFunc gives their
    // number. Here get(2) returns 7 + 2 = 9 and records nothing.
    gadry_pushIntValue(s, 2);
    gadry_callFunc(s, "get", 1);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(gadry_getReturnValueAsInt(s), 9);
    EXPECT_EQ(g_recorded, (std::vector<int>{7}));
    gadry_destroyRuntimeState(s);
}

TEST_F(EntryPoints, TopLevelCodeRunsBeforeAFirstHostRequestedCall) {
    RuntimeState* s = gadry_loadScriptCode(
        "var base = 7; record(base); func get(var x) { return base + x; } func Main() { record(get(0)); }");
    ASSERT_NE(s, nullptr);
    gadry_pushIntValue(s, 1);
    // No execute has happened yet, so this call runs the top-level code first. The argument pushed
    // beforehand must survive that: 7 + 1 = 8.
    gadry_callFunc(s, "get", 1);
    EXPECT_EQ(message(), "");
    EXPECT_EQ(gadry_getReturnValueAsInt(s), 8);
    gadry_execute(s);
    // The first 7 comes from the top-level code and the second from Main. Running the top-level
    // code again in gadry_execute would add a third.
    EXPECT_EQ(g_recorded, (std::vector<int>{7, 7}));
    gadry_destroyRuntimeState(s);
}

TEST_F(EntryPoints, LoadScriptCodeIsNotWrappedInMain) {
    // The text brings its own Main, unlike the bare statements given to gadry_doString.
    RuntimeState* s = gadry_loadScriptCode("func Main() { record(9); }");
    ASSERT_NE(s, nullptr);
    gadry_execute(s);
    EXPECT_EQ(g_recorded, (std::vector<int>{9}));
    gadry_destroyRuntimeState(s);
}

TEST_F(EntryPoints, ScriptTextsReadOnAcrossLineBreaks) {
    // Hosts embed scripts as multi-line texts: every line is compiled, with
    // "\n" or "\r\n" line ends, and messages name the line of the text.
    for (const char* eol : {"\n", "\r\n"}) {
        // Both passes expect the same list, so the values of the "\n" pass must go before the
        // "\r\n" pass.
        g_recorded.clear();
        std::string text = std::string("func Main()") + eol + "{" + eol + "  record(1);" + eol + eol +
                           "  record(2);" + eol + "}" + eol;
        RuntimeState* state = gadry_loadScriptCode(text.c_str());
        ASSERT_NE(state, nullptr) << message();
        gadry_execute(state);
        gadry_destroyRuntimeState(state);
        EXPECT_EQ(g_recorded, (std::vector<int>{1, 2}));
    }
    g_recorded.clear();
    gadry_doString("record(3);\nrecord(4);");
    EXPECT_EQ(g_recorded, (std::vector<int>{3, 4}));
    EXPECT_EQ(gadry_loadScriptCode("func Main()\n{\n  record(1)\n}\n"), nullptr);
    EXPECT_EQ(message(), "error(Line: 4): syntax error,missing ';'");
}

TEST_F(EntryPoints, FailedLoadsReturnNullAndRegisterNothing) {
    size_t before = stateCount();
    EXPECT_EQ(gadry_loadScriptCode("func Main() { x = 1; }"), nullptr);
    EXPECT_EQ(message(), "error(Line: 1): unknown identifier 'x'");
    EXPECT_EQ(gadry_loadScriptFile("missing_script_file.gdr"), nullptr);
    EXPECT_EQ(message(), "source file read fail!");
    // Compiles, but a case value that is no literal leaves an empty
    // operand, which the assembler refuses.
    EXPECT_EQ(gadry_loadScriptFile(
                  scriptFile("bad_asm", "func Main() {\n  var q;\n  switch (1) {\n    case q:\n  }\n}\n").c_str()),
              nullptr);
    // rfind with start 0 matches only at the beginning, so this pins the prefix and leaves the
    // line number and wording open.
    EXPECT_EQ(message().rfind("error(Line: ", 0), 0u) << message();
    EXPECT_EQ(stateCount(), before);
    // The next compilation starts clean.
    RuntimeState* s = gadry_loadScriptCode("func Main() { record(3); }");
    ASSERT_NE(s, nullptr);
    gadry_execute(s);
    EXPECT_EQ(g_recorded, (std::vector<int>{3}));
    gadry_destroyRuntimeState(s);
}

TEST_F(EntryPoints, ErrorsOfRunOnceEntryPointsReturnToTheHost) {
    // An unregistered function is no compile error. The lookup fails when the call is reached, so
    // record(1) has already run.
    gadry_doString("record(1); nothere();");
    EXPECT_EQ(message(), "runtime error: can't find the host func 'nothere',forget registered?");
    EXPECT_EQ(g_recorded, (std::vector<int>{1}));
    clearMessage();
    gadry_doString("var x; x = (1;");
    EXPECT_EQ(message(), "error(Line: 1): expect ')'");
    gadry_doFile("not_a_script.txt");
    EXPECT_EQ(message(), "error: not script file!");
    clearMessage();
    gadry_doString("record(4);");
    EXPECT_EQ(message(), "");
    // The script that failed to compile and the refused file added nothing between 1 and 4.
    EXPECT_EQ(g_recorded, (std::vector<int>{1, 4}));
}

TEST_F(EntryPoints, DestroyingAnUnknownStateIsAnError) {
    RuntimeState* s = gadry_loadScriptCode("func Main() { }");
    ASSERT_NE(s, nullptr);
    gadry_destroyRuntimeState(s);
    EXPECT_EQ(message(), "");
    // The first call took the state out of the registry, so the same pointer is now reported as
    // unknown.
    gadry_destroyRuntimeState(s);
    EXPECT_EQ(message(), "error: can't find this runtimestate object,you can't create it outside");
}

TEST_F(EntryPoints, CallStatementsLeaveNothingOnTheStack) {
    // 20000 call statements of a value-returning function in a stack of
    // 5000 cells.
    gadry_doString("var i; for (i = 0; i < 20000; i ++) { record(0); }");
    // One leftover cell per call would need 20000 cells and overflow the stack long before the
    // loop ends.
    EXPECT_EQ(message(), "");
    RuntimeState* s = gadry_loadScriptCode(
        "func f() { return 1; } func Main() { var i; for (i = 0; i < 20000; i ++) { f(); } record(i); }");
    ASSERT_NE(s, nullptr);
    gadry_execute(s);
    EXPECT_EQ(message(), "");
    // The first script left 20000 zeros in the list, so only the last entry tells that the second
    // loop finished.
    EXPECT_EQ(g_recorded.back(), 20000);
    gadry_destroyRuntimeState(s);
}

} // namespace
} // namespace gadry_test
