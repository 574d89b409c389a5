// Host calls inside traces: a loop that calls host functions runs as one
// trace through its CallHosts. Every program here runs instruction by
// instruction and with traces, and both runs must show the host the same
// stack (every cell up to a few above the top, the top, ip) at every call,
// in the same order, and leave the same output, messages, cells and return
// value, whatever the host does: pop more or fewer cells than pushed, change
// cells below its arguments, write globals, fail, return objects that fill
// the memory limit, call script functions that pause or exit.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "runtime/Trace.h"

using namespace hosttest;

namespace {

std::string g_seen;  // what the host functions saw, call by call
int g_calls = 0;

// Appends the state as a host function sees it: ip, top and the cells up
// to four above the top.
void observe(RuntimeState* s, const char* name) {
    const RuntimeStack& st = *s->stack;
    char line[64];
    std::snprintf(line, sizeof line, "%s ip%d top%d:", name, s->ip, st.top);
    g_seen += line;
    const int32_t end = std::min(st.size, st.top + 4);
    for (int32_t i = 0; i < end; ++i) {
        std::snprintf(line, sizeof line, " %u/%d", st.cells[i].kind, st.cells[i].intValue);
        g_seen += line;
    }
    g_seen += '\n';
    ++g_calls;
}

void GADRY_CDECL hostAdd2(RuntimeState* s) {
    observe(s, "add2");
    const int b = gadry_popValueAsInt(s);
    const int a = gadry_popValueAsInt(s);
    gadry_setReturnValue(s, a + b);
}

// Leaves the stack a cell higher, then a cell lower, from call to call.
void GADRY_CDECL hostUneven(RuntimeState* s) {
    const int k = g_calls;
    observe(s, "uneven");
    const int x = gadry_popValueAsInt(s);
    if (k % 4 == 1) {
        gadry_pushIntValue(s, x);
        gadry_setReturnValue(s, x + 1);
    } else if (k % 4 == 3) {
        const int y = gadry_popValueAsInt(s);
        gadry_setReturnValue(s, x + y);
    } else {
        gadry_setReturnValue(s, x * 2);
    }
}

// Changes the cell below its argument (the script's pending left operand).
void GADRY_CDECL hostPoke(RuntimeState* s) {
    observe(s, "poke");
    const int x = gadry_popValueAsInt(s);
    const int below = gadry_popValueAsInt(s);
    gadry_pushIntValue(s, (below * 3 + x) % 101);
    gadry_setReturnValue(s, x + 1);
}

// Reads and writes the global g; every tenth call makes it a float.
void GADRY_CDECL hostGlobal(RuntimeState* s) {
    const int k = g_calls;
    observe(s, "global");
    const int x = gadry_popValueAsInt(s);
    const int g = gadry_getGlobalIdentValAsInt(s, "g");
    if (k % 10 == 9)
        gadry_setGlobalIdentVal(s, "g", 2.5f);
    else
        gadry_setGlobalIdentVal(s, "g", (g * 7 + x) % 1009);
    gadry_setReturnValue(s, g);
}

// Gives up at its 37th call.
void GADRY_CDECL hostFail(RuntimeState* s) {
    observe(s, "fail");
    if (g_calls == 37) gadry_error("host function gave up");
    gadry_setReturnValue(s, gadry_popValueAsInt(s) % 1000);
}

// Returns a copied object of 16 bytes: the memory limit is soon passed.
void GADRY_CDECL hostObject(RuntimeState* s) {
    observe(s, "object");
    char bytes[16] = {};
    bytes[0] = static_cast<char>(gadry_popValueAsInt(s));
    gadry_setReturnValue(s, bytes, "Box", sizeof bytes);
}

// Calls the script function named by the test (one argument).
const char* g_callee = "bump";
void GADRY_CDECL hostCall(RuntimeState* s) {
    observe(s, "call");
    const int x = gadry_popValueAsInt(s);
    gadry_pushIntValue(s, x);
    gadry_callFunc(s, g_callee, 1);
    gadry_setReturnValue(s, gadry_getReturnValueAsInt(s) + x);
}

struct Outcome {
    std::string seen, output, message;
    std::vector<Value> cells;
    Value retVal;
    int32_t top = 0;
    bool running = false;
    int calls = 0;
};

enum class Drive { ToEnd, Resumed, Steps };

Outcome runOnce(const std::string& code, bool traces, Drive drive, const std::function<void(RuntimeState*)>& setup) {
    struct Switch {
        explicit Switch(bool on) { setTracesEnabled(on); }
        ~Switch() { setTracesEnabled(true); }
    } sw(traces);
    Outcome o;
    g_seen.clear();
    g_calls = 0;
    RuntimeState* s = gadry_loadScriptCode(code.c_str());
    if (s == nullptr) {
        ADD_FAILURE() << "does not load: " << code;
        return o;
    }
    const std::pair<const char*, GadryHostFunction> functions[] = {
        {"hadd2", hostAdd2},   {"huneven", hostUneven}, {"hpoke", hostPoke}, {"hglobal", hostGlobal},
        {"hfail", hostFail},   {"hobject", hostObject}, {"hcall", hostCall}};
    for (const auto& [name, fn] : functions) gadry_registerHostFunc(s, fn, name, "");
    if (setup) setup(s);
    o.output = stdoutOf([&] {
        o.message = fatalOf([&] {
            if (drive == Drive::ToEnd) {
                gadry_execute(s);
            } else if (drive == Drive::Resumed) {
                // Through every pause, to the end (bounded).
                for (int n = 0; n < 1000; ++n) {
                    gadry_execute(s);
                    if (!gadry_isRunning(s)) break;
                }
            } else {
                for (int n = 0; n < 200000 && gadry_doExecute(s, 0); ++n) {
                }
            }
        });
    });
    o.seen = g_seen;
    o.calls = g_calls;
    o.cells.assign(s->stack->cells, s->stack->cells + s->stack->size);
    for (Value& v : o.cells) v.text = nullptr;
    o.retVal = s->retVal;
    o.retVal.text = nullptr;
    o.top = s->stack->top;
    o.running = s->running;
    gadry_destroyRuntimeState(s);
    return o;
}

void expectSame(const Outcome& plain, const Outcome& traced) {
    EXPECT_EQ(plain.calls, traced.calls);
    EXPECT_EQ(plain.seen, traced.seen);
    EXPECT_EQ(plain.output, traced.output);
    EXPECT_EQ(plain.message, traced.message);
    EXPECT_EQ(plain.top, traced.top);
    EXPECT_EQ(plain.running, traced.running);
    EXPECT_EQ(std::memcmp(&plain.retVal, &traced.retVal, sizeof(Value)), 0);
    ASSERT_EQ(plain.cells.size(), traced.cells.size());
    for (size_t i = 0; i < plain.cells.size(); ++i) {
        if (std::memcmp(&plain.cells[i], &traced.cells[i], sizeof(Value)) != 0) {
            ADD_FAILURE() << "stack cell " << i << " differs: kind " << plain.cells[i].kind << " / "
                          << traced.cells[i].kind << ", int " << plain.cells[i].intValue << " / "
                          << traced.cells[i].intValue;
            break;
        }
    }
}

// Runs code instruction by instruction and with traces; returns the plain
// outcome.
Outcome expectAlike(const std::string& code, Drive drive = Drive::ToEnd,
                    const std::function<void(RuntimeState*)>& setup = {}) {
    const Outcome plain = runOnce(code, false, drive, setup);
    const Outcome traced = runOnce(code, true, drive, setup);
    expectSame(plain, traced);
    return plain;
}

struct Case {
    const char* what;
    const char* code;
    int calls;  // host calls of the plain run
};

const Case kCases[] = {
    {"the benchmark loop",
     "func Main() { var i; var s; s = 0; for (i = 0; i < 200; i ++) { s = hadd2(s, i % 7); } __print(s); }", 200},
    {"two host calls and a condition per round, a global",
     "var g; func Main() { var i; var s; var t; s = 0; t = 1; for (i = 0; i < 150; i ++) { s = hadd2(s, i); "
     "if (s % 3 == 0) { t = hadd2(t, s) % 1000; } g = g + hadd2(t, 1); } __print(s); __print(t); __print(g); }",
     400},
    {"a host call as the condition of the loop",
     "func Main() { var i; var s; i = 0; while (hadd2(i, 0) < 90) { s = s + (i * 3); i ++; } __print(s); }", 91},
    {"the stack top moves from call to call",
     "func Main() { var i; var s; s = 0; for (i = 0; i < 120; i ++) { s = s + huneven(i); } __print(s); }", 120},
    {"the host changes the cell below its argument",
     "func Main() { var i; var s; s = 1; for (i = 0; i < 120; i ++) { s = s + hpoke(i); } __print(s); }", 120},
    {"the host writes a global the loop reads, sometimes a float",
     "var g; var h; func Main() { var i; g = 5; for (i = 0; i < 100; i ++) { h = h + hglobal(i) + g; } "
     "__print(h); __print(g); }",
     100},
    {"the host fails in the middle of the loop",
     "var g; func Main() { var i; var s; for (i = 0; i < 100; i ++) { s = hfail(s + i); g = g + s; } __print(s); }",
     37},
    {"objects returned by the host pass the memory limit",
     "func Main() { var i; var o; var s; for (i = 0; i < 60; i ++) { o = hobject(i); s = s + hadd2(i, 1); } "
     "__print(s); }",
     120},
    {"the host calls a script function",
     "var g; func bump(var k) { g = g + k; return g % 50; } func Main() { var i; var s; bump(0); "
     "for (i = 0; i < 80; i ++) { s = s + hcall(i); } __print(s); __print(g); }",
     80},
    {"host calls inside a function the loop calls",
     "func f(var x) { return hadd2(x, 3); } func Main() { var i; var s; for (i = 0; i < 90; i ++) { "
     "s = (f(s) % 1000) + hadd2(i, 1); } __print(s); }",
     180},
    {"built-in host functions in nested loops",
     "func Main() { var i; var j; for (i = 0; i < 6; i ++) { for (j = 0; j < i; j ++) { __print(j); } "
     "__print(\"-\"); } __newLine(); }",
     0},
};

} // namespace

TEST(HostTraces, LoopsThroughHostCallsShowTheHostWhatThePlainRunShows) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Outcome plain = expectAlike(c.code);
        EXPECT_EQ(plain.calls, c.calls);
    }
}

TEST(HostTraces, AFailingHostLeavesTheStateIdleAlike) {
    const Outcome plain = expectAlike(kCases[6].code);
    EXPECT_EQ(plain.message, "host function gave up");
    EXPECT_FALSE(plain.running);
}

TEST(HostTraces, ScriptFunctionsThatPauseOrExitInsideAHostCall) {
    for (const char* body : {"__pause;", "__exit;", "if (k % 3 == 1) { __pause; }", "if (k == 7) { __exit; }"}) {
        SCOPED_TRACE(body);
        const std::string code = std::string("var g; func stop(var k) { g = g + k; ") + body +
                                 " return g % 9; } func Main() { var i; var s; stop(0); for (i = 0; i < 40; i ++) { "
                                 "s = s + hcall(i); } __print(s); __print(g); }";
        expectAlike(code, Drive::Resumed, [](RuntimeState*) { g_callee = "stop"; });
        g_callee = "bump";
    }
}

TEST(HostTraces, PausesInTheLoopAndSingleStepsAlike) {
    const std::string code =
        "func Main() { var i; var s; for (i = 0; i < 50; i ++) { s = hadd2(s, i); if (i % 16 == 5) { __pause; } } "
        "__print(s); }";
    const Outcome resumed = expectAlike(code, Drive::Resumed);
    // Time slices of budget 0 run one instruction each, traces or not, and
    // show the host the same.
    const Outcome stepped = runOnce(code, true, Drive::Steps, {});
    expectSame(resumed, stepped);
}

TEST(HostTraces, SmallMemoryLimitCollectsAtTheSameCalls) {
    for (unsigned limit : {0u, 16u, 40u, 1000u}) {
        SCOPED_TRACE(limit);
        expectAlike(kCases[7].code, Drive::ToEnd, [limit](RuntimeState* s) { gadry_setMaxMemorySizeUsed(s, limit); });
    }
}
