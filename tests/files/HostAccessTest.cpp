// Host calls into script functions, global variables read and written from
// the host, and the memory threshold, through the public entry points.
#include "FileTestSupport.h"

#include <cstring>

using namespace GADRY_SCRIPT;
using namespace filetest;

namespace {

// Script texts are compiled as one line: line ends become blanks.
std::string oneLine(const char* code) {
    std::string text = code;
    // Each line end is replaced in place rather than removed, so words on neighbouring lines stay
    // apart and the text keeps its length.
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// The order inside Main fixes the numbers the tests expect: y takes the old x plus 1 before x is
// overwritten with add(1, 2). After each full run x is 3 and y is one more than x was at the
// start, so x = 5 gives y = 6.
const char* const Script = R"(
var x;
var y;
var s;
var o;
func add(var a, var b) {
    return a + b;
}
func addx(var a) {
    return a + x;
}
func greet(var n, var t) {
    return t + "!";
}
func fact(var n) {
    if (n < 2) {
        return 1;
    }
    return n * fact(n - 1);
}
func Main() {
    y = x + 1;
    x = add(1, 2);
    addx(0);
    greet(1, "a");
    fact(1);
}
)";

// A loaded state of Script, destroyed with the fixture.
class HostAccess : public ::testing::Test {
protected:
    // The engine is initialised before the load. A failed ASSERT here makes the framework skip the
    // test body, so the tests may use state without checking it.
    void SetUp() override {
        gadry_initScript();
        state = gadry_loadScriptCode(oneLine(Script).c_str());
        ASSERT_NE(state, nullptr) << lastFatalMessage();
    }
    // TearDown also runs after a failed SetUp, when state is still null, hence the check.
    void TearDown() override {
        if (state != nullptr) gadry_destroyRuntimeState(state);
    }
    // Owned by the fixture: set once in SetUp and released in TearDown.
    RuntimeState* state = nullptr;
    // Built before SetUp and destroyed after TearDown, so it is in place while the state is loaded
    // and destroyed too.
    ErrorCapture errors;
};

} // namespace

// Arguments are pushed from left to right and the call then names how many there are. Main has not
// run at this point, so a host call needs no earlier gadry_execute.
TEST_F(HostAccess, CallByCountRunsTheCompiledCopyAndLeavesTheResult) {
    gadry_pushIntValue(state, 2);
    gadry_pushIntValue(state, 3);
    gadry_callFunc(state, "add", 2);
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 5);
    // Recursion inside the called function.
    gadry_pushIntValue(state, 5);
    // fact calls itself down to n = 1, where it returns 1: 5 * 4 * 3 * 2 * 1 = 120.
    gadry_callFunc(state, "fact", 1);
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 120);
}

// Here the host gives one kind word per argument, in the order of the pushes, instead of a bare
// count. "int" and "Str" both have to lead to the copy compiled for Var, or the call would find no
// function.
TEST_F(HostAccess, CallByKindsMapsKindWordsToVar) {
    gadry_pushIntValue(state, 1);
    gadry_pushString(state, "hi");
    // The kinds are passed as char*, to which a string literal does not convert in C++, so the
    // words sit in writable arrays.
    char int_[] = "int", str[] = "Str";
    char* kinds[] = {int_, str};
    gadry_callFunc(state, "greet", kinds, 2);
    // greet ignores n and returns t + "!", so this result also shows that the second value pushed
    // arrived in the second parameter.
    EXPECT_STREQ(gadry_getReturnValueAsString(state), "hi!");
}

TEST_F(HostAccess, CallOnANeverRunStateKeepsTheGlobals) {
    gadry_setGlobalIdentVal(state, "x", 40);
    gadry_setGlobalIdentVal(state, "y", 7);
    gadry_pushIntValue(state, 2);
    gadry_callFunc(state, "addx", 1);
    // 2 + 40: addx reads the global that the host wrote, although Main never ran to set it.
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 42);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "x"), 40);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "y"), 7);
    // The state then runs normally and sees the globals set before.
    gadry_execute(state);
    // Main starts from the host's x: y = 40 + 1, then x = 1 + 2. If the earlier call had cleared
    // x, y would be 1 here.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "y"), 41);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "x"), 3);
}

TEST_F(HostAccess, GlobalsAreReadAndWrittenBeforeAndAfterRuns) {
    gadry_setGlobalIdentVal(state, "x", 5);
    gadry_execute(state);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "y"), 6);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "x"), 3);
    // A second run starts from the globals the first one left.
    gadry_execute(state);
    // The first run left x at 3, so y is 3 + 1. Globals cleared between runs would give 1, and a
    // return to the host's 5 would give 6.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "y"), 4);
}

TEST_F(HostAccess, ReadsAreUnconverted) {
    // The integer has to be written before the float: the last check looks for this 7 underneath
    // the later 2.5.
    gadry_setGlobalIdentVal(state, "x", 7);
    gadry_setGlobalIdentVal(state, "x", 2.5f);
    // 2.5 has an exact binary form, so plain equality is enough and no tolerance is needed.
    EXPECT_EQ(gadry_getGlobalIdentValAsFloat(state, "x"), 2.5f);
    // The float form leaves the cell's integer payload as it was.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "x"), 7);
}

TEST_F(HostAccess, TextIsInternedOnce) {
    gadry_setGlobalIdentVal(state, "s", "abc");
    const char* first = gadry_getGlobalIdentValAsString(state, "s");
    gadry_setGlobalIdentVal(state, "x", "abc");
    EXPECT_STREQ(first, "abc");
    // EXPECT_EQ on two char pointers compares addresses, not characters. It passes only if both
    // globals refer to the same stored text, while the check above covers the characters.
    EXPECT_EQ(gadry_getGlobalIdentValAsString(state, "x"), first);
}

TEST_F(HostAccess, ObjectFormSharesTheChunkOfTheSamePointer) {
    int hostObject[2] = {11, 22};
    gadry_setGlobalIdentVal(state, "o", hostObject, "Null", 0);
    gadry_setGlobalIdentVal(state, "s", hostObject, "Null", 0);
    EXPECT_EQ(gadry_getGlobalIdentValAsUserData(state, "o"), hostObject);
    EXPECT_EQ(gadry_getGlobalIdentValAsUserData(state, "s"), hostObject);
    // Both globals hand back the host's own address, and with the name "Null" and size 0 nothing
    // is counted as engine memory.
    EXPECT_EQ(gadry_getCurrMemorySizeUsed(state), 0u);

    // A class name copies an object not seen before into engine memory,
    // counted as used.
    int other[2] = {33, 44};
    gadry_setGlobalIdentVal(state, "x", other, "Box", sizeof other);
    void* copy = gadry_getGlobalIdentValAsUserData(state, "x");
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, static_cast<void*>(other));
    EXPECT_EQ(std::memcmp(copy, other, sizeof other), 0);
    // Both arrays are int[2], so this is also the size of other: 8 bytes with 4-byte ints.
    EXPECT_EQ(gadry_getCurrMemorySizeUsed(state), sizeof hostObject);
    // The engine's copy found again by its pointer shares its chunk.
    gadry_setGlobalIdentVal(state, "y", copy, "Box", sizeof hostObject);
    EXPECT_EQ(gadry_getGlobalIdentValAsUserData(state, "y"), copy);
    // A second copy would have doubled the figure, to 16 bytes with 4-byte ints.
    EXPECT_EQ(gadry_getCurrMemorySizeUsed(state), sizeof hostObject);
}

TEST_F(HostAccess, MemoryThresholdIsSetAndRead) {
    // The threshold a freshly loaded state has before the host sets one. The collection test
    // further down relies on the same 1000.
    EXPECT_EQ(gadry_getMaxMemorySizeUsed(state), 1000u);
    gadry_setMaxMemorySizeUsed(state, 123456);
    EXPECT_EQ(gadry_getMaxMemorySizeUsed(state), 123456u);
    EXPECT_EQ(gadry_getCurrMemorySizeUsed(state), 0u);
}

TEST_F(HostAccess, ErrorsHaveTheirMessages) {
    // One row: a label for failure output, a single host call, and the complete message it must
    // produce.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    char main_[] = "Main";
    char* none[] = {main_};
    // The messages quote the name as the host gave it, not the name of a compiled copy. The last
    // two rows use keys made of a variable's name followed by its function copy, so a in
    // addVar_Var becomes aaddVar_Var; host access by name reaches globals only, and such keys are
    // reported as absent.
    const std::vector<Case> cases = {
        {"absent function", [&] { gadry_callFunc(state, "nothing", 0); }, "error: function 'nothing' did not exit"},
        {"wrong arity", [&] { gadry_callFunc(state, "add", 3); }, "error: function 'add' did not exit"},
        {"Main by count", [&] { gadry_callFunc(state, "Main", 0); }, "error: function 'Main' did not exit"},
        {"kinds naming no copy", [&] { gadry_callFunc(state, "add", none, 1); }, "error: function 'add' did not exit"},
        {"absent global", [&] { gadry_getGlobalIdentValAsInt(state, "z"); }, "error: ident 'z' did not exit"},
        {"absent global written", [&] { gadry_setGlobalIdentVal(state, "z", 1); }, "error: ident 'z' did not exit"},
        {"local by its key", [&] { gadry_getGlobalIdentValAsInt(state, "aaddVar_Var"); },
         "error: ident 'aaddVar_Var' did not exit"},
        {"parameter written by its key", [&] { gadry_setGlobalIdentVal(state, "aaddxVar", 1.0f); },
         "error: ident 'aaddxVar' did not exit"},
    };
    for (const Case& c : cases) {
        // Messages add up over the rows, so each row is measured against the count just before its
        // call.
        std::size_t before = errors.count();
        c.call();
        // This stops the test on a mismatch, because last() would otherwise be the message of an
        // earlier row.
        ASSERT_EQ(errors.count(), before + 1) << c.what;
        EXPECT_EQ(errors.last(), c.message) << c.what;
    }
}

TEST_F(HostAccess, MainIsReachedThroughKindsWithNoKinds) {
    gadry_setGlobalIdentVal(state, "x", 10);
    // A null list with count 0 selects the form that takes kinds. The form with a count alone
    // reports Main as absent, as the error table above shows.
    gadry_callFunc(state, "Main", nullptr, 0);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "y"), 11);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "x"), 3);
}

namespace {

// The caller owns the returned state and must destroy it. EXPECT is used because the ASSERT macros
// return without a value and do not compile in a function that returns one, so each caller asserts
// for itself.
RuntimeState* loadCode(const std::string& code) {
    RuntimeState* state = gadry_loadScriptCode(oneLine(code.c_str()).c_str());
    EXPECT_NE(state, nullptr) << lastFatalMessage();
    return state;
}


// A function that pauses between setting stage to 1 and to 2.
const std::string SlowWithPause = R"(
var stage;
func slow(var a) {
    stage = 1;
    __pause;
    stage = 2;
    return a + 1;
}
)";

// A host function that calls back into the script: add(n, n) + 1.
void GADRY_CDECL viaHost(RuntimeState* state) {
    // The argument is taken off the stack first, before new arguments for the nested call are
    // pushed. For n = 20 the script computes 20 + 20.
    int n = gadry_popValueAsInt(state);
    gadry_pushIntValue(state, n);
    gadry_pushIntValue(state, n);
    gadry_callFunc(state, "add", 2);
    // The nested result is read before this function's own result is set: 40 + 1 = 41 goes back to
    // the script.
    gadry_setReturnValue(state, gadry_getReturnValueAsInt(state) + 1);
}

// File-wide because a host function receives only the state. A test must reset it before every run
// it measures.
unsigned int g_peak = 0;
void GADRY_CDECL recordMemory(RuntimeState* state) {
    unsigned int used = gadry_getCurrMemorySizeUsed(state);
    if (used > g_peak) g_peak = used;
}

} // namespace

TEST(HostCalls, AHostFunctionCallsBackIntoTheScript) {
    ErrorCapture errors;
    gadry_initScript();
    // Registered before the load, since the script text calls viaHost by name.
    gadry_registerGlobalHostFunc(viaHost, "viaHost", "");
    RuntimeState* state = loadCode(R"(
var x;
func add(var a, var b) {
    return a + b;
}
func Main() {
    x = viaHost(20);
    x = x + add(0, 0);
}
)");
    ASSERT_NE(state, nullptr);
    gadry_execute(state);
    // viaHost(20) gives 41 and add(0, 0) adds nothing. The second statement checks that Main still
    // calls functions correctly after the nested call.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "x"), 41);
    gadry_destroyRuntimeState(state);
}

TEST(HostCalls, APauseInsideAHostRequestedCallIsResumedByTheNextCall) {
    ErrorCapture errors;
    gadry_initScript();
    RuntimeState* state = loadCode(SlowWithPause + R"(
func Main() {
    __pause;
    stage = 10;
    slow(0);
    stage = 20;
}
)");
    ASSERT_NE(state, nullptr);
    gadry_execute(state);  // stops at Main's pause
    // Main's pause comes before its first assignment, so stage is untouched.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 0);
    gadry_pushIntValue(state, 41);
    gadry_callFunc(state, "slow", 1);  // stops at the pause inside slow
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 1);
    // No argument is pushed this time: the call continues the paused one, whose a is still 41, and
    // so returns 42.
    gadry_callFunc(state, "slow", 1);  // resumes it
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 2);
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 42);
    // The finished host call has not disturbed Main's own pause. Main sets stage to 10, enters
    // slow(0), and stops again with stage at 1.
    gadry_execute(state);  // Main goes on, into slow's pause
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 1);
    gadry_execute(state);
    // slow sets 2 and returns, then Main sets 20 as its last step.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 20);
    gadry_destroyRuntimeState(state);
}

TEST(MemoryThreshold, CollectionRunsWhenUsedMemoryPassesTheThreshold) {
    ErrorCapture errors;
    gadry_initScript();
    gadry_registerGlobalHostFunc(recordMemory, "recordMemory", "");
    const char* code = R"(
class Big {
    var a; var b; var c; var d; var e;
    var f; var g; var h; var i; var j;
};
func Main() {
    var n = 0;
    var o;
    while (n < 20) {
        o = new Big();
        recordMemory();
        n += 1;
    }
}
)";
    // Each object takes 10 cells of 56 bytes.
    RuntimeState* state = loadCode(code);
    ASSERT_NE(state, nullptr);
    g_peak = 0;
    gadry_execute(state);
    EXPECT_GE(g_peak, 560u);
    // Used memory can stand at no more than 1000 without passing the threshold, and one further
    // object of 560 may come on top before the sample is taken.
    EXPECT_LE(g_peak, 1000u + 560u);
    EXPECT_EQ(gadry_getCurrMemorySizeUsed(state), 0u);

    // Far above the 20 * 560 = 11200 bytes the loop allocates, so no collection is due during the
    // second run and the peak counts every object.
    gadry_setMaxMemorySizeUsed(state, 1000000);
    g_peak = 0;
    gadry_execute(state);
    EXPECT_EQ(g_peak, 20u * 560u);
    // Memory is back to zero after the run even though the threshold was never passed.
    EXPECT_EQ(gadry_getCurrMemorySizeUsed(state), 0u);
    gadry_destroyRuntimeState(state);
}

TEST(HostCalls, ArgumentsPushedOnAnIdleStateDoNotCoverTheGlobals) {
    ErrorCapture errors;
    gadry_initScript();
    // Nine arguments reach past the seven temporaries at the bottom of the
    // stack, into the cells of g and h.
    RuntimeState* state = loadCode(R"(
var g;
var h;
func many(var a, var b, var c, var d, var e, var f, var p, var q, var r) {
    return a + b + c + d + e + f + p + q + r + g + h;
}
func Main() {
    many(1, 2, 3, 4, 5, 6, 7, 8, 9);
}
)");
    ASSERT_NE(state, nullptr);
    gadry_setGlobalIdentVal(state, "g", 100);
    gadry_setGlobalIdentVal(state, "h", 1000);
    // The globals are written before these pushes, so an argument landing in the cell of g or h
    // would replace a known value and show up below.
    for (int k = 1; k <= 9; ++k) gadry_pushIntValue(state, k);
    gadry_callFunc(state, "many", 9);
    EXPECT_EQ(errors.count(), 0u) << errors.last();
    // 1 to 9 add up to 45, and g + h is 1100.
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 45 + 1100);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "g"), 100);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "h"), 1000);
    gadry_destroyRuntimeState(state);
}

TEST(HostCalls, APausedCallOnANeverRunStateIsResumedAndTheStateThenRuns) {
    ErrorCapture errors;
    gadry_initScript();
    RuntimeState* state = loadCode(SlowWithPause + R"(
func Main() {
    slow(0);
}
)");
    ASSERT_NE(state, nullptr);
    gadry_pushIntValue(state, 41);
    gadry_callFunc(state, "slow", 1);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 1);
    gadry_callFunc(state, "slow", 1);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 2);
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 42);
    // This starts Main from its beginning: slow(0) sets stage back from 2 to 1 and pauses, and the
    // next execute finishes it.
    gadry_execute(state);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 1);
    gadry_execute(state);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "stage"), 2);
    EXPECT_EQ(errors.count(), 0u) << errors.last();
    gadry_destroyRuntimeState(state);
}

TEST(HostCalls, AClassNameInTheKindsNamesTheObjectCopy) {
    ErrorCapture errors;
    gadry_initScript();
    RuntimeState* state = loadCode(R"(
class Point {
    var x;
};
func use(var p) {
    return 7;
}
func Main() {
    var pt = new Point();
    use(pt);
    use(1);
}
)");
    ASSERT_NE(state, nullptr);
    char point[] = "Point", int_[] = "int", var[] = "Var";
    char* asObject[] = {point};
    char* asInt[] = {int_};
    char* asVar[] = {var};
    // The same integer 0 is pushed for all three calls, even for Point: the kind word picks the
    // copy, not the value on the stack. The body never touches p, so this is harmless to the
    // result.
    gadry_pushIntValue(state, 0);
    gadry_callFunc(state, "use", asObject, 1);  // usePoint
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 7);
    gadry_pushIntValue(state, 0);
    gadry_callFunc(state, "use", asInt, 1);  // useVar
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 7);
    gadry_pushIntValue(state, 0);
    gadry_callFunc(state, "use", asVar, 1);
    EXPECT_EQ(gadry_getReturnValueAsInt(state), 7);
    // All copies return 7, so a kind word that found no copy would show here as a reported error.
    EXPECT_EQ(errors.count(), 0u) << errors.last();
    gadry_destroyRuntimeState(state);
}
