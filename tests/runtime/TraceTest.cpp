// Traces: every program leaves the same output, message, stack cells,
// temporaries and return value with traces as instruction by instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestCommon.h"
#include "gadryScript.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"
#include "runtime/Trace.h"

namespace GADRY_SCRIPT {
namespace {

namespace fs = std::filesystem;

// Drops the text, so a program that is meant to fail prints nothing through the handler. The
// message still reaches the comparison: the runners below copy it from lastFatalMessage() into
// Outcome::message.
void GADRY_CDECL quiet(const char*) {}

// What one run left behind, copied out of the runtime state so that two runs can be compared after
// their states are gone. takeState fills the parts that come from the state; the runners add
// output, message and loaded. One made by default stands for a program that did not load: no
// cells, no texts, no table, loaded false.
struct Outcome {
    std::string output;
    // The text of lastFatalMessage() after the run, empty for a null pointer. It can tell apart
    // two runs that printed the same but failed differently.
    std::string message;
    // All cells of the stack, those above top included, with their text pointers cleared.
    // Leftovers of frames that have returned are therefore part of the comparison.
    std::vector<Value> cells;
    std::vector<std::string> texts;  // the cells' texts (they point into the state)
    Value retVal;
    int32_t top = 0;
    // Set just before gadry_execute, so it tells whether the program could be loaded or linked,
    // not whether it ran without an error.
    bool loaded = false;
    // The string table: every entry's text in order ("<released>" for a
    // released one), so that traces make the same entries in the same order.
    std::vector<std::string> table;
};

using TracesSwitch = testcommon::ScopedSwitch<tracesEnabled, setTracesEnabled>;

// What a run left in s: its stack cells, return value, top and strings.
void takeState(Outcome& o, RuntimeState& s) {
    // Takes stack->size cells from the start of the array, not just those up to the top. This
    // shows a trace that skipped writing a value back to a frame the program has since left.
    o.cells.assign(s.stack->cells, s.stack->cells + s.stack->size);
    for (Value& v : o.cells) {
        // The characters have to be copied here, while the state they lie in exists. A null text
        // gets a marker of its own, so that it differs from an empty one. texts[i] belongs to
        // cells[i].
        o.texts.push_back(v.text != nullptr ? v.text : "<none>");
        // Cleared after the copy, so no copied cell keeps a pointer into a state that is about to
        // be destroyed. sameCell then finds null on both sides for these cells, and their texts
        // are compared through the texts list.
        v.text = nullptr;
    }
    o.retVal = s.retVal;
    o.top = s.stack->top;
    // A released entry reads as an empty text, so without its marker a run that released entry 4
    // and one that holds an empty text there would look alike.
    for (int32_t i = 0; i < s.strings.size(); ++i)
        o.table.push_back(s.strings.released(i) ? std::string("<released>") : s.strings[i]);
}

// Loads (from a file or from code text) and runs to the end.
Outcome runProgram(bool traces, const std::string& file, const std::string& code) {
    static bool initialised = false;
    if (!initialised) {
        gadry_initScript();
        initialised = true;
    }
    // Made before the load and alive to the end of the function, so that loading, running and
    // destroying the state fall under one setting.
    TracesSwitch sw(traces);
    gadry_setErrorHandler(quiet);
    Outcome o;
    // gtest holds one capture of stdout at a time, and each has to be ended by GetCapturedStdout
    // before the next begins. So there is no return between this line and that one; a failed load
    // takes the same way out as a finished run. What loading prints is captured too.
    testing::internal::CaptureStdout();
    // A file name, when there is one, wins over the code text: with an empty file the code is
    // compiled from memory, otherwise the code argument is not looked at. A null result means that
    // the program did not load.
    RuntimeState* s = file.empty() ? gadry_loadScriptCode(code.c_str()) : gadry_loadScriptFile(file.c_str());
    if (s != nullptr) {
        o.loaded = true;
        gadry_execute(s);
        takeState(o, *s);
    }
    // The null test is needed because a std::string must not be built from a null pointer. The
    // line also runs after a failed load, so two runs of a program that does not compile are still
    // compared by their messages.
    o.message = lastFatalMessage() != nullptr ? lastFatalMessage() : "";
    // Ends the capture before the state is destroyed, so output holds nothing that the teardown
    // might print.
    o.output = testing::internal::GetCapturedStdout();
    if (s != nullptr) gadry_destroyRuntimeState(s);
    gadry_setErrorHandler(nullptr);
    return o;
}

// Links assembly text (after the seven temporaries unless told otherwise) and
// runs it to the end.
Outcome runAssembly(bool traces, const std::string& text, bool temporaries = true) {
    TracesSwitch sw(traces);
    // The declarations in SevenTemporaries come ahead of the program's own, which lets a text name
    // t1 and t2 without declaring them. With temporaries false the text has to declare the globals
    // it uses, and its own first Var is the first of the program.
    testcommon::LinkedState l = testcommon::linkState((temporaries ? testcommon::SevenTemporaries : "") + text);
    EXPECT_EQ(l.error, "") << text;
    Outcome o;
    // A text that does not link has no run to compare. Leaving here, before the handler is set and
    // the capture begun, means neither has to be undone; the check above has already reported the
    // failure.
    if (!l.error.empty()) return o;
    gadry_setErrorHandler(quiet);
    testing::internal::CaptureStdout();
    o.loaded = true;
    gadry_execute(l.state.get());
    // l holds the state and lives to the end of the function, so the cells' texts can still be
    // read here, and no destroy call follows as in runProgram.
    takeState(o, *l.state);
    o.message = lastFatalMessage() != nullptr ? lastFatalMessage() : "";
    o.output = testing::internal::GetCapturedStdout();
    gadry_setErrorHandler(nullptr);
    return o;
}

// Field by field; a text is compared by its characters (it points into the
// state's own records).
bool sameCell(const Value& a, const Value& b) {
    // Each field counts whatever the kind says: two integer cells with equal numbers but different
    // chunkIndex are not the same. This holds a trace to leaving a cell just as the instruction
    // does, unused fields included. Comparing the raw bytes of the structs would not do, since
    // text pointers differ between two states.
    if (a.kind != b.kind || a.intValue != b.intValue || a.stringIndex != b.stringIndex ||
        a.chunkIndex != b.chunkIndex || a.offset != b.offset)
        return false;
    // The bits are compared, not the numbers. A NaN then equals a NaN with the same bits, which ==
    // would deny, and 0.0 differs from -0.0, which == would call equal, so a trace has to
    // reproduce the sign of a zero too.
    if (std::memcmp(&a.floatValue, &b.floatValue, sizeof(float)) != 0) return false;
    // The first part settles the case of one null text, so strcmp is reached with two texts or not
    // at all. Null against an empty text is false, null against null is true.
    return (a.text == nullptr) == (b.text == nullptr) && (a.text == nullptr || std::strcmp(a.text, b.text) == 0);
}

// Compares with EXPECT up to the cell counts, so that one difference does not hide the others.
// plain comes first in each check, so a failure report shows what the instructions leave before
// what the traces leave.
void expectSameOutcome(const std::string& what, const Outcome& plain, const Outcome& traced) {
    // Adds the program's name to the failures reported below; in a loop over many programs they
    // would not otherwise tell which one they came from.
    SCOPED_TRACE(what);
    EXPECT_EQ(plain.loaded, traced.loaded);
    EXPECT_EQ(plain.output, traced.output);
    EXPECT_EQ(plain.message, traced.message);
    EXPECT_EQ(plain.top, traced.top);
    EXPECT_TRUE(sameCell(plain.retVal, traced.retVal));
    EXPECT_EQ(plain.texts, traced.texts);
    // Positions matter, not just contents: the same text made as entry 9 in one run and as entry
    // 10 in the other fails here, even if the program prints the same.
    EXPECT_EQ(plain.table, traced.table);
    // ASSERT, because the loop below reads both lists with one index and must not run past the
    // shorter one. It leaves this function alone, so the caller goes on with its next program.
    ASSERT_EQ(plain.cells.size(), traced.cells.size());
    for (size_t i = 0; i < plain.cells.size(); ++i)
        if (!sameCell(plain.cells[i], traced.cells[i])) {
            // Reports the first cell that differs and stops, as a single value written one cell
            // off can make many others differ. In each pair the plain run's value comes first. A
            // difference in the float alone shows equal numbers here, since the float is not
            // printed.
            ADD_FAILURE() << "stack cell " << i << " differs (kind " << plain.cells[i].kind << " / "
                          << traced.cells[i].kind << ", int " << plain.cells[i].intValue << " / "
                          << traced.cells[i].intValue << ", offset " << plain.cells[i].offset << " / "
                          << traced.cells[i].offset << ", string " << plain.cells[i].stringIndex << " / "
                          << traced.cells[i].stringIndex << ")";
            break;
        }
}

// Runs the program twice, each time in a fresh state. C++ does not fix which of the two calls goes
// first, but one is finished before the other starts, so the captures do not overlap. There is no
// expected output: the run without traces is the measure, and two runs that fail to load with the
// same message count as alike.
void expectAlike(const std::string& what, const std::string& file, const std::string& code) {
    expectSameOutcome(what, runProgram(false, file, code), runProgram(true, file, code));
}


// Programs aimed at the places where a trace must give up or must write back
// exactly what the instructions leave.
const char* const kPrograms[][2] = {
    {"integer expressions and loops",
     "var g; func Main() { var i; var s; s = 0; for (i = 0; i < 300; i ++) { s = ((s + (i * 7)) - (i % 13)) % 1003; "
     "g = (g + s) / 3; } __print(s); __print(g); }"},
    {"every comparison",
     "func Main() { var i; var n; n = 0; for (i = -5; i < 6; i ++) { if (i == 0) { n ++; } if (i != 2) { n = n + 2; } "
     "if (i > 1) { n = n + 3; } if (i >= 3) { n = n * 2; } if (i <= -3) { n = n - 1; } } __print(n); }"},
    {"divide by zero inside a loop",
     "func Main() { var i; var s; s = 100; for (i = 3; i > -3; i --) { s = s + (100 / i); } __print(s); }"},
    {"remainder by zero", "func Main() { var a; var b; a = 7; b = 0; a = a % b; __print(a); }"},
    {"division and remainder by -1 of the lowest integer",
     "func Main() { var a; var b; a = -2147483647 - 1; b = -1; __print(a / b); __print(a % b); __print(a * b); }"},
    {"floats mixed with integers",
     "func Main() { var a; var i; a = 1; for (i = 0; i < 5; i ++) { a = a + 1.5; a = a * 2; } __print(a); "
     "i = 7; i = i + 2.75; __print(i); }"},
    {"strings in the temporaries",
     "func Main() { var s; var i; var n; s = \"\"; n = 0; for (i = 0; i < 10; i ++) { s = s + \"ab\"; n = n + i; } "
     "__print(s); __print(n); if (s == \"ab\") { n = 1; } __print(n); }"},
    {"objects in the temporaries",
     "class P { var x; var y; }; func Main() { var p; var q; var i; p = new P(1, 2); for (i = 0; i < 20; i ++) { "
     "p.x = (p.x + i) % 7; q = p; p.y = p.y + q.x; } __print(p.x); __print(p.y); }"},
    {"members of every kind",
     "class Q { var a; var b; var c; var d; }; func Main() { var q; var r; var i; q = new Q(1, 2.5, \"x\", 0); "
     "r = new Q(0, 0, 0, 0); for (i = 0; i < 6; i ++) { q.a = q.a + i; q.b = q.b + q.a; q.c = q.c + \"y\"; "
     "r.a = (r.a + q.a) % 5; q.a = q.a + r.a; } __print(q.a); __print(q.b); __print(q.c); __print(r.a); }"},
    {"arrays with computed indexes",
     "var g[10]; func Main() { var a[10]; var i; var s; for (i = 0; i < 10; i ++) { a[i] = i * i; g[i] = a[i] + 1; } "
     "s = 0; for (i = 0; i < 10; i ++) { s = s + a[i] + g[9 - i]; } __print(s); }"},
    {"array index below the array",
     "func Main() { var i; var a[4]; var j; var k; j = 5; k = 0; i = -1; a[i] = 9; k = k + a[i]; i = -2; a[i] = 8; "
     "k = k + a[i]; __print(j); __print(i); __print(k); }"},
    {"array element that is another global",
     "var g[3]; var h; func Main() { var i; var n; n = 0; for (i = 0; i < 8; i ++) { h = h + 1; g[i % 4] = h * 2; "
     "n = n + g[i % 4] + h; } __print(h); __print(n); }"},
    {"array index far out of range", "func Main() { var a[4]; var i; i = 100000; a[i] = 1; __print(i); }"},
    {"local array indexes running past the end into cached scalars, in a loop",
     "func Main() { var n; var a[4]; var j; var k; var s; var y; for (n = 0; n < 30; n ++) { y = n % 8; j = j + 1; "
     "a[y] = (j * 10) % 7; k = k + a[y]; s = s + a[(y + 1) % 8] + j; } __print(n); __print(y); __print(j); "
     "__print(k); __print(s); }"},
    {"local array indexes reaching the globals below the frame, in a loop",
     "var g; var h; func Main() { var n; var a[3]; var s; for (n = 0; n < 13; n ++) { s = s + a[n]; a[n] = n + 40; "
     "g = g + 1; h = h + a[(n + 12) % 13]; } __print(n); __print(s); __print(g); __print(h); }"},
    {"local array written past its end into global cells, no frame cell cached",
     "var g; var k; func Main() { var a[3]; var t; for (k = 4; k < 12; k ++) { g = g + 1; a[k] = g * 3; t = t + g; } "
     "__print(g); __print(t); __print(k); }"},
    {"local array read and written past its end, the loop counter among the cells read",
     "func Main() { var a[6]; var i; var m; var t; for (i = 0; i < 6; i ++) { a[i] = i; } for (m = -9; m < 12; m ++) "
     "{ t = t + a[(m + 16) % 9]; a[(m + 12) % 7] = t % 13; } __print(t); __print(m); __print(i); }"},
    {"recursion with locals and parameters",
     "var calls; func f(var n) { var t; calls ++; if (n < 2) { return n; } t = f(n - 1); return t + f(n - 2); } "
     "func Main() { __print(f(15)); __print(calls); }"},
    {"recursion until the stack is full",
     "func f(var n) { var a; var b; a = n + 1; b = a * 2; return f(a) + b; } func Main() { __print(f(0)); }"},
    {"host calls between traced code",
     "func Main() { var i; var s; s = 0; for (i = 0; i < 50; i ++) { s = s + __strlen(\"abc\") + i; } __print(s); }"},
    {"method calls", "class C { var n; func add(var k) { n = (n + k) % 97; return n; } }; func Main() { var c; var i; "
                     "var s; c = new C(0); for (i = 0; i < 100; i ++) { s = c.add(i % 5); } __print(s); }"},
    {"while loop with a pause-free exit", "func Main() { var i; i = 0; while (i < 1000) { i = i + 3; } __print(i); }"},
    {"loop values swapped every round",
     "func Main() { var a; var b; var c; var t; var i; a = 1; b = 2; c = 3; for (i = 0; i < 41; i ++) { t = a; a = b; "
     "b = c; c = t; } __print(a); __print(b); __print(c); __print(t); }"},
    {"loop value constant on entry, changed inside",
     "func Main() { var k; var s; var i; k = 5; s = 0; for (i = 0; i < 50; i ++) { s = s + k; k = i % 7; } __print(s); "
     "__print(k); }"},
    {"loop values equal on entry, apart inside",
     "func Main() { var a; var b; var i; a = 4; b = 4; i = a; while (i < 60) { a = a + 1; b = (b * 2) % 1009; i = (i + (b % 5)) + 1; } "
     "__print(a); __print(b); __print(i); }"},
    {"loop value set to the same constant each round",
     "func Main() { var k; var s; var i; k = 3; s = 0; for (i = 0; i < 30; i ++) { k = 3; s = s + k * i; } __print(s); }"},
    {"loop counter read after its new value is computed",
     "var g[40]; func Main() { var i; var j; var s; s = 0; j = 0; for (i = 0; i < 30; i ++) { j = i + 1; g[j] = i; "
     "s = s + (j * i); } __print(s); __print(j); __print(g[7]); }"},
    {"loop values that trade places through a temporary",
     "func Main() { var a; var b; var i; a = 1; b = 0; for (i = 0; i < 25; i ++) { a = a + b; b = a - b; } __print(a); "
     "__print(b); }"},
    {"sieve: an array read and an if inside a loop",
     "func Main() { var f[200]; var i; var j; var n; for (i = 0; i < 200; i ++) { f[i] = 1; } n = 0; "
     "for (i = 2; i < 200; i ++) { if (f[i] > 0) { n ++; for (j = i + i; j < 200; j += i) { f[j] = 0; } } } "
     "__print(n); __print(f[97]); __print(f[98]); }"},
    {"both ways of an if change different values",
     "var g; func Main() { var a; var b; var i; a = 0; b = 0; for (i = 0; i < 90; i ++) { if ((i % 3) == 0) { a = a + i; } "
     "else { b = b + 1; g = i; } } __print(a); __print(b); __print(g); }"},
    {"ifs inside ifs, more than a trace forks",
     "func Main() { var i; var n; var m; n = 0; m = 0; for (i = 0; i < 120; i ++) { if ((i % 2) == 0) { if ((i % 3) == 0) "
     "{ n = n + 1; } else { if ((i % 5) == 0) { m = m + 2; } } } else { if ((i % 7) == 0) { n = n + 10; } if ((i % 11) == 0) "
     "{ m = m - 1; } if ((i % 13) == 0) { m = m * 2; } } } __print(n); __print(m); }"},
    {"a value turns into a float on one way of an if",
     "func Main() { var a; var b; var i; a = 0; b = 1; for (i = 0; i < 40; i ++) { if (i > 30) { a = 0.25 + a; } else "
     "{ b = (b * 3) % 101; } a = a + 1; } __print(a); __print(b); }"},
    {"division by zero on one way of an if",
     "func Main() { var s; var i; var d; s = 0; d = 5; for (i = 0; i < 30; i ++) { if (i == 20) { d = 0; } if (i < 25) "
     "{ s = s + (100 / d); } } __print(s); }"},
    {"array index out of range on one way of an if",
     "func Main() { var a[8]; var i; var k; k = 0; for (i = 0; i < 30; i ++) { if ((i % 4) == 1) { a[i] = i; } else { k = k + 1; } } "
     "__print(k); }"},
    {"loop whose condition comes first, with an if",
     "func Main() { var i; var s; i = 0; s = 0; while (i < 500) { if (i > 250) { s = s + 2; } else { s = s - 1; } i = i + 1; } "
     "__print(s); __print(i); }"},
    {"counters stepped by a variable, read after their loops",
     "var g[64]; func Main() { var i; var j; var k; var s; s = 0; k = 3; for (i = 1; i < 8; i ++) { for (j = i; j < 64; j += k) "
     "{ g[j] = g[j] + i; } k = (k + i) % 5 + 1; } for (i = 0; i < 64; i += 7) { s = s + g[i]; } __print(s); __print(i); "
     "__print(j); __print(k); }"},
    {"a loop counter counting down past zero",
     "func Main() { var i; var n; n = 0; for (i = 40; i > -17; i += -3) { n = n + i; } __print(n); __print(i); }"},
    {"members of two objects in turn, one turning into a float",
     "class P { var x; var y; }; func Main() { var a; var b; var i; a = new P(1, 2); b = new P(5, 7); "
     "for (i = 0; i < 60; i ++) { if ((i % 2) == 0) { a.x = (a.x + b.y) % 1013; } else { b.x = (b.x + a.y) % 1013; } "
     "a.y = a.y + i; if (i == 45) { b.y = 0.5 + b.y; } b.y = b.y + 1; } __print(a.x); __print(a.y); __print(b.x); "
     "__print(b.y); }"},
    {"division and remainder by constants of both signs in a loop",
     "func Main() { var s; var t; var i; s = 5; t = 0; for (i = -20; i < 40; i ++) { s = ((s * 7) - 100) / -3; "
     "t = t + (s % -7) + (i % 4) + (i / 3) + (s / 2); } __print(s); __print(t); }"},
    {"loop value that turns into a float inside",
     "func Main() { var a; var i; a = 0; for (i = 0; i < 20; i ++) { if (i == 13) { a = 0.5 + a; } a = a + 1; } "
     "__print(a); }"},
};

// Traces that run on through calls and returns: frames of every shape, a
// return to another place than last time, values that are no integers
// inside the callee, host calls, references and collection in the callee,
// exit and overflow in the middle of such a trace.
const char* const kCallPrograms[][2] = {
    {"frames of several shapes",
     "func a() { return 4; } func b(var x) { return x * 2; } func c(var x, var y) { var t; t = x - y; return t; } "
     "func d(var x, var y, var z) { var t; var u; var v; var w; t = x; u = y; v = z; w = (t * 100) + (u * 10) + v; "
     "return w; } func Main() { var i; var s; s = 0; for (i = 0; i < 60; i ++) { s = (s + a() + b(i) + c(i, 3) + "
     "d(i % 10, 7, 2)) % 100000; } __print(s); }"},
    {"one function called from several places",
     "func g(var n) { return n + 1; } func Main() { var i; var s; s = 0; for (i = 0; i < 40; i ++) { s = s + g(i); "
     "if (i % 3 == 0) { s = s - g(s % 7); } s = s + g(g(i)); } __print(s); }"},
    {"calls that return nothing",
     "var g; func f(var n) { g = g + n; } func Main() { var i; for (i = 0; i < 50; i ++) { f(i); f(1); } __print(g); }"},
    {"nested calls and recursion from several sites",
     "func fib(var n) { if (n < 2) { return n; } return fib(n - 1) + fib(n - 2); } "
     "func twice(var n) { return fib(n) + fib(n - 1); } func Main() { var i; var s; s = 0; "
     "for (i = 2; i < 14; i ++) { s = s + twice(i); } __print(s); __print(fib(16)); }"},
    {"floats and strings handed to the callee",
     "func f(var x, var y) { var t; t = x + y; return t; } func Main() { var i; var s; var u; s = 0; u = \"\"; "
     "for (i = 0; i < 30; i ++) { s = f(s, 1.5); u = f(u, \"q\"); s = f(s, i); } __print(s); __print(u); }"},
    {"a callee that sometimes sees a float",
     "func h(var x) { return (x * 3) % 17; } func Main() { var i; var s; var v; s = 0; for (i = 0; i < 80; i ++) { "
     "v = i; if (i % 9 == 4) { v = 2.5; } s = s + h(v); } __print(s); }"},
    {"host calls inside the callee",
     "func f(var n) { return __strlen(\"abcd\") + n; } func Main() { var i; var s; s = 0; for (i = 0; i < 40; i ++) "
     "{ s = s + f(i); } __print(s); }"},
    {"objects made and dropped in the callee",
     "class P { var x; var y; }; func mk(var i) { var p; p = new P(i, i * 2); return p.x + p.y; } "
     "func Main() { var i; var s; s = 0; for (i = 0; i < 100; i ++) { s = s + mk(i); } __print(s); }"},
    {"methods calling methods",
     "class C { var n; func inc(var k) { n = n + k; return n; } func twice(var k) { inc(k); return inc(k); } }; "
     "func Main() { var c; var d; var i; var s; c = new C(0); d = new C(100); s = 0; for (i = 0; i < 50; i ++) { "
     "s = (s + c.twice(i) + d.inc(1)) % 99991; } __print(s); }"},
    {"exit in a callee of a traced loop",
     "func f(var n) { if (n == 37) { __exit; } return n * 2; } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 100; i ++) { s = s + f(i); __print(s); } __print(s); }"},
    {"overflow through a traced call",
     "func f(var n, var m) { var a; a = n + m; return f(a, 1) + 1; } func Main() { var i; i = 0; __print(f(i, 2)); }"},
    {"a global that is an object now and then, written around calls",
     "class P { var x; }; var g; var h; func f(var n) { g = n + 1; return g; } func k(var n) { return n; } "
     "func Main() { var i; var s; s = 0; for (i = 0; i < 60; i ++) { s = s + f(i); g = s % 11; h = k(i) + g; "
     "if (i % 7 == 3) { g = new P(i); } s = s + k(h % 5); } __print(s); __print(h); }"},
    {"objects, floats and strings returned from traced calls",
     "class P { var x; }; func mk(var i) { var p; p = new P(i); return p; } func half(var i) { return i / 2.0; } "
     "func word(var i) { if (i % 2 == 0) { return \"e\"; } return i; } func Main() { var i; var s; var q; var f; "
     "var w; s = 0; f = 0; w = \"\"; for (i = 0; i < 50; i ++) { q = mk(i); s = s + q.x; f = f + half(i); "
     "w = w + word(i); } __print(s); __print(f); __print(w); }"},
    {"method calls on objects that change, and objects pushed and popped",
     "class C { var n; func add(var k) { n = (n + k) % 97; return n; } }; func pick(var a, var b, var i) { "
     "if (i % 4 == 1) { return b; } return a; } func Main() { var c; var d; var e; var i; var s; c = new C(0); "
     "d = new C(50); s = 0; for (i = 0; i < 80; i ++) { e = pick(c, d, i); s = s + e.add(i % 5) + c.add(1); "
     "if (i % 9 == 0) { c = new C(i); } } __print(s); __print(c.n); __print(d.n); }"},
    {"every comparison in a callee, both ways",
     "func f(var x) { var n; n = 0; if (x == 3) { n = n + 1; } if (x != 4) { n = n + 2; } if (x > 5) { n = n + 4; } "
     "if (x < 2) { n = n + 8; } if (x >= 6) { n = n + 16; } if (x <= 1) { n = n + 32; } return n; } "
     "func g(var x) { if (x % 3 == 0) { return f(x) + 1; } return f(x + 1); } func Main() { var i; var s; s = 0; "
     "for (i = -3; i < 40; i ++) { s = s + g(i % 9) + f(i % 8); } __print(s); }"},
    {"deep recursion that just fits",
     "func f(var n) { if (n == 0) { return 0; } return f(n - 1) + 1; } func Main() { __print(f(1200)); "
     "__print(f(1300)); }"},
};

// Calls run natively through the callees' whole bodies: a value that stops
// being an integer deep down, bodies that turn out unfit after their callers
// were compiled, returns a body leaves to the instruction, globals the callee
// writes behind the caller's back, mutual recursion, recursion deeper than
// the native nesting, overflow and exit in a native callee, more values
// pending at a call or return than are written out one by one, the
// operations a body runs out of line.
const char* const kNativeCallPrograms[][2] = {
    {"a float deep in a recursion, now and then",
     "var g; func f(var n) { if (n < 2) { return n + g; } return f(n - 1) + f(n - 2); } func Main() { var i; var s; "
     "s = 0; for (i = 0; i < 12; i ++) { g = 0; if (i % 4 == 3) { g = 0.5; } s = s + f(i + 3); } __print(s); }"},
    {"a float deep in a recursion, every time",
     "func f(var n, var x) { if (n == 0) { return x; } return f(n - 1, x) + 1; } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 30; i ++) { s = s + f(10, 1.5) + f(10, 2); } __print(s); }"},
    {"a callee body that turns out unfit",
     "func leaf(var n) { if (n > 30) { return __strlen(\"abc\") + n; } return n * 3; } func mid(var n) { "
     "return leaf(n) + leaf(n + 1); } func Main() { var i; var s; s = 0; for (i = 0; i < 60; i ++) { "
     "s = (s + mid(i)) % 100003; } __print(s); }"},
    {"returns of locals, literals and nothing",
     "var g; func a(var n) { var t; t = n * 2; return t; } func b(var n) { if (n > 3) { return 7; } return n; } "
     "func c(var n) { g = g + n; } func d(var n) { return a(n) + b(n) + a(b(n)); } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 40; i ++) { s = s + d(i); c(i); } __print(s); __print(g); }"},
    {"globals the callee writes while the caller keeps them",
     "var g; var h; func f(var n) { g = g + n; h = g % 7; return h; } func k(var n) { var t; t = g; "
     "t = t + f(n); t = t + g + h; g = t % 1000; return t + f(1); } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 50; i ++) { s = (s + k(i) + g) % 99991; } __print(s); __print(g); __print(h); }"},
    {"mutual recursion",
     "func even(var n) { if (n == 0) { return 1; } return odd(n - 1); } func odd(var n) { if (n == 0) { return 0; } "
     "return even(n - 1); } func Main() { var i; var s; s = 0; for (i = 0; i < 70; i ++) { s = s + even(i) * i; } "
     "__print(s); }"},
    {"recursion deeper than the native nesting, several times",
     "func f(var n) { if (n == 0) { return 0; } return f(n - 1) + (n % 3); } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 8; i ++) { s = s + f(150 + i); } __print(s); }"},
    {"overflow deep in a native recursion",
     "func f(var n) { if (n < 0) { return 0; } return f(n + 1) + 1; } func Main() { __print(f(1)); __print(f(2)); }"},
    {"arrays in a native recursion, a global one written past its end into a global the body reads",
     "var g; var h[2]; var z; func f(var n) { var a[3]; var k; k = n % 3; a[k] = n; g = g + z; h[(k + 1) % 3] = n + 7; "
     "g = (g + a[k] + a[k + 1] + h[1] + z) % 1000; if (n == 0) { return g; } return f(n - 1) + a[0] + k; } "
     "func Main() { var i; var s; s = 0; for (i = 0; i < 20; i ++) { s = (s + f(i)) % 100000; } __print(s); "
     "__print(g); __print(h[0]); __print(z); }"},
    {"array elements in a native recursion by every kind of index: constant, global, computed, past a local array's "
     "end into the body's own variables",
     "var g; var h[4]; func f(var n) { var b; var a[3]; var c; var k; b = n; c = 1; k = n % 4; a[k] = n + 1; "
     "b = b + a[k] + h[g]; c = c + a[2] + a[(k + 1) % 4]; h[k] = b % 10; g = (g + 1) % 4; if (n == 0) { return b + c; } "
     "return (f(n - 1) + b + c + a[k]) % 100003; } func Main() { var i; var s; s = 0; g = 0; for (i = 0; i < 30; i ++) { "
     "s = (s + f(i % 9 + 1)) % 100003; } __print(s); __print(g); __print(h[0]); __print(h[3]); }"},
    {"exit deep in a native recursion",
     "func f(var n) { if (n == 0) { return 0; } if (n == 5) { if (g(n) > 0) { __exit; } } return f(n - 1) + 1; } "
     "func g(var n) { return n; } func Main() { var i; for (i = 0; i < 30; i ++) { __print(f(i)); } }"},
    {"objects handed through native calls",
     "class C { var n; func add(var k) { n = (n + k) % 97; return n; } func add2(var k) { return add(k) + add(k + 1); } }; "
     "func Main() { var c; var i; var s; c = new C(3); s = 0; for (i = 0; i < 60; i ++) { s = (s + c.add2(i % 7)) % 9973; "
     "if (i == 40) { c = new C(i); } } __print(s); __print(c.n); }"},
    {"a callee whose first value is not an integer",
     "func f(var n) { if (n < 1) { return 0; } return f(n - 1) + 1; } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 40; i ++) { s = s + f(i % 6); if (i % 5 == 2) { s = s + f(2.5); } } __print(s); }"},
    {"a global that turns into a float at the bottom of a native recursion",
     "var g; func f(var n) { if (n == 0) { g = g + 1; return g; } return f(n - 1) + 1; } func Main() { var i; var s; "
     "s = 0; g = 0; for (i = 0; i < 30; i ++) { if (i == 17) { g = 0.5; } s = s + f(6); } __print(s); __print(g); }"},
    {"adding zero and multiplying by one, on integers, floats and strings",
     "class P { var x; }; func m(var p, var k) { p.x = (p.x + 0) * 1; return (k - 0) * 1; } func Main() { var i; var a; "
     "var b; var c; var p; var s; a = 3; b = 1.5; c = \"w\"; p = new P(4); s = 0; for (i = 0; i < 30; i ++) { a = (a + 0) * 1; "
     "a = a - 0 + i; b = b * 1 + 0; if (i == 20) { c = c + 0; b = b + 0; } s = s + m(p, i); } __print(a); __print(b); "
     "__print(c); __print(s); __print(p.x); }"},
    {"more than eight values pending at native calls and returns (globals, arguments), a float now and then",
     "var g1; var g2; var g3; var g4; var g5; var g6; var g7; var g8; var g9; var g10; func h(var a, var b, var c, "
     "var d, var e, var f, var g, var i, var j, var k) { g1 = a + 1; g2 = b + 2; g3 = c; g4 = d; g5 = e; g6 = f; "
     "g7 = g; g8 = i; g9 = j; g10 = k + g1; if (a < 1) { return g10 + k; } return h(a - 1, b + 1, c, d, e, f, g, i, "
     "j, k) + g9; } func Main() { var i; var s; s = 0; for (i = 0; i < 40; i ++) { if (i % 9 == 4) { "
     "s = s + h(3, 1, 2, 3, 4, 5, 6, 7, 8, 0.5); } else { s = s + h(i % 5, i, 2, 3, 4, 5, 6, 7, 8, 9); } } "
     "__print(s); __print(g10); }"},
    {"an integer and an object as the arguments of the last call (its cells left as it swapped them)",
     "class P { var x; }; func g(var a, var p) { p.x = p.x + a; return p.x; } func Main() { var i; var s; var z; "
     "var p; z = new P(0); p = new P(1); s = 0; for (i = 0; i < 30; i ++) { s = (s + g(i + 5, p)) % 9973; } __print(s); }"},
    {"an object and an integer as the arguments of the last call",
     "class P { var x; }; func h(var p, var a) { return p.x * a; } func Main() { var i; var s; var z; var p; "
     "z = new P(0); p = new P(3); s = 0; for (i = 0; i < 30; i ++) { s = (s + h(p, i + 5)) % 9973; } __print(s); }"},
    {"a method call with an integer argument last",
     "class P { var x; func m(var k) { x = (x + k) % 101; return x; } }; func Main() { var i; var s; var z; var p; "
     "z = new P(0); p = new P(3); s = 0; for (i = 0; i < 30; i ++) { s = (s + p.m(i + 5)) % 9973; } __print(s); }"},
    {"objects and integers as the arguments a call swaps, either way round, and two objects",
     "class P { var x; func m(var k) { x = (x + k) % 101; return x; } }; func g(var a, var p) { p.x = p.x + a; "
     "return p.x; } func h(var p, var a) { return p.x * a; } func two(var p, var q) { return p.x - q.x; } "
     "func Main() { var i; var s; var p; var q; p = new P(1); q = new P(2); s = 0; for (i = 0; i < 40; i ++) { "
     "s = (s + g(i, p) + h(q, i % 3) + p.m(i) + q.m(i % 5) + two(p, q)) % 9973; if (i == 25) { p = new P(i); } } "
     "__print(s); __print(p.x); __print(q.x); }"},
    {"members of a global object, a string compare and divisions in a native recursion, the member a float and the "
     "string a number now and then",
     "class P { var x; var y; }; var p; var u; func f(var n) { var t; p.y = n + 1; t = n / 3 + n % (p.x + 1); "
     "if (u == \"ab\") { t = t + 1; } if (n < 1) { return t; } return f(n - 1) + t + p.y; } func Main() { var i; "
     "var r; p = new P(1, 2); u = \"ab\"; r = 0; for (i = 0; i < 40; i ++) { if (i % 9 == 4) { p.x = 0.5; } "
     "if (i % 9 == 5) { p.x = i % 4; } if (i % 11 == 6) { u = 3; } if (i % 11 == 8) { u = \"ab\"; } "
     "r = (r + f(i % 6)) % 100003; } __print(r); __print(p.x); __print(p.y); __print(u); }"},
    {"a division by zero deep in a native recursion",
     "func f(var n, var d) { if (n == 0) { return 100 / d; } return f(n - 1, d - 1) + 1; } func Main() { var i; "
     "var s; s = 0; for (i = 5; i < 40; i ++) { s = s + f(4, i); } __print(s); __print(f(6, 3)); }"},
};

// A function's body calling itself goes on after the call with the frame
// and stack cells it knew before (the callee writes none of them): bodies
// that do write elsewhere (array elements, object references pushed for a
// call, another function's body writing past an array's end into the
// recursion's frames), values that stop being integers deep down, failures
// and nestings deeper than native calls go.
const char* const kKeptAcrossSelfCallPrograms[][2] = {
    {"locals, arguments and stack values used after both calls of a recursion, a float argument now and then",
     "func f(var n, var m) { var a; var b; a = n * 2; b = m + 1; if (n < 2) { return n + m; } return f(n - 1, b) + a + "
     "f(n - 2, m) + a + b + n; } func Main() { var i; var s; s = 0; for (i = 0; i < 30; i ++) { if (i % 8 == 5) { "
     "s = s + f(4, 0.5); } else { s = (s + f(i % 9, i)) % 100000; } } __print(s); }"},
    {"a global read before the calls and written by the callee",
     "var h; func f(var n) { var a; a = h; h = (h + n) % 1000; if (n < 2) { return a; } return f(n - 1) + h + a + "
     "f(n - 2) + h; } func Main() { var i; var s; s = 0; h = 1; for (i = 0; i < 25; i ++) { s = (s + f(i % 10)) % 100000; } "
     "__print(s); __print(h); }"},
    {"a local array written between the calls",
     "func f(var n) { var a[3]; var k; k = n % 3; a[k] = n; if (n < 1) { return a[k]; } return f(n - 1) + a[k] + n; } "
     "func Main() { var i; var s; s = 0; for (i = 0; i < 30; i ++) { s = s + f(i % 12); } __print(s); }"},
    {"a global array and globals written by the callee",
     "var g[4]; var h; func f(var n) { h = (h + n) % 1000; g[n % 4] = h; if (n < 2) { return g[1]; } return f(n - 1) + h + "
     "f(n - 2) + g[n % 4] + n; } func Main() { var i; var s; s = 0; h = 0; for (i = 0; i < 25; i ++) { "
     "s = (s + f(i % 10)) % 100000; } __print(s); __print(h); __print(g[2]); }"},
    {"another function called between the calls of a recursion",
     "func g(var n) { if (n < 1) { return 0; } return g(n - 1) + 2; } func f(var n) { if (n < 2) { return n; } "
     "return f(n - 1) + g(n) + f(n - 2) + n; } func Main() { var i; var s; s = 0; for (i = 0; i < 25; i ++) { "
     "s = (s + f(i % 11)) % 100000; } __print(s); }"},
    {"a recursion deeper than native calls nest",
     "func f(var n, var k) { if (n < 1) { return k; } return f(n - 1, k + 1) + n + k; } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 20; i ++) { s = (s + f(40 + i * 3, i)) % 100000; } __print(s); }"},
    {"a stack overflow deep in a recursion",
     "func f(var n) { if (n < 1) { return 0; } return f(n - 1) + n; } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 20; i ++) { s = s + f(i); } __print(s); s = f(1000000); __print(s); }"},
    {"a division by zero after the first call",
     "func f(var n, var d) { var q; if (n < 1) { return 0; } q = f(n - 1, d - 1); return q + 100 / d + f(n - 2, d); } "
     "func Main() { var i; var s; s = 0; for (i = 0; i < 30; i ++) { s = s + f(3, i + 4); } __print(s); __print(f(5, 3)); }"},
    {"a method calling itself on its object",
     "class C { var n; func r(var k) { if (k < 2) { return n + k; } n = (n + k) % 101; return r(k - 1) + n + r(k - 2); } }; "
     "func Main() { var c; var i; var s; c = new C(1); s = 0; for (i = 0; i < 25; i ++) { s = (s + c.r(i % 9)) % 100000; } "
     "__print(s); __print(c.n); }"},
    {"another function called at the bottom of a recursion writing past its local array's end into the recursion's "
     "frames",
     "func g(var k) { var a[2]; a[k] = 99; return 0; } func f(var n, var k) { var a; a = n * 10; if (n < 1) { "
     "return g(k); } return f(n - 1, k) + a; } func Main() { var i; var s; s = 0; for (i = 0; i < 30; i ++) { "
     "s = s + f(4, 9); } for (i = 0; i < 30; i ++) { s = s + f(4, 13) * 2; } __print(s); }"},
    {"a member written by the callee read after the call",
     "class P { var x; }; var p; func f(var n) { var v; v = p.x; p.x = (p.x + n) % 97; if (n < 2) { return v; } "
     "return f(n - 1) + p.x + v + f(n - 2) + p.x; } func Main() { var i; var s; p = new P(3); s = 0; for (i = 0; i < 25; "
     "i ++) { s = (s + f(i % 10)) % 100000; } __print(s); __print(p.x); }"},
};

// Recursions whose returns leave the frame to the native call that made it:
// the frame pointer, function, ip and stack top after each return, and the
// cells the frames leave above the top, as the instructions leave them.
const char* const kReturnsToTheCallSitePrograms[][2] = {
    {"a recursion whose value is left unused now and then, called from a traced loop and from Main itself",
     "func f(var n) { if (n < 2) { return n; } if (n % 3 == 0) { f(n - 2); } return f(n - 1) + f(n - 2); } "
     "func Main() { var i; var s; s = f(11); for (i = 0; i < 30; i ++) { s = (s + f(i % 12)) % 100000; } __print(s); }"},
    {"three arguments and two locals, the arguments in both orders",
     "func f(var a, var b, var c) { var x; var y; x = a - b; y = c * 2; if (a < 1) { return x + y; } "
     "return f(a - 1, c, b) - f(a - 2, b + 1, x) + y; } func Main() { var i; var s; s = 0; for (i = 0; i < 25; i ++) { "
     "s = (s + f(i % 9, i, 3)) % 100000; } __print(s); }"},
    {"two recursions called in turn from one loop and from each other's callers",
     "func f(var n) { if (n < 2) { return 1; } return f(n - 1) + f(n - 2); } func g(var n) { if (n < 1) { return 2; } "
     "return g(n - 1) * 2 % 1000 + n; } func h(var n) { return f(n) + g(n); } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 25; i ++) { s = (s + h(i % 10) + f(i % 7) + g(i % 5)) % 100000; } __print(s); }"},
    {"a recursion giving up on a float argument after many returns",
     "func f(var n, var d) { if (n < 2) { return n + d; } return f(n - 1, d) + f(n - 2, d + 1); } func Main() { var i; "
     "var s; s = 0; for (i = 0; i < 20; i ++) { s = (s + f(i % 9, 1)) % 100000; } s = s + f(8, 0.5); __print(s); }"},
    {"a stack overflow after returns at every depth",
     "func f(var n) { if (n < 1) { return 0; } return f(n - 1) + f(n - 1 - n % 2) % 7; } func g(var n) { "
     "if (n < 1) { return 0; } return g(n - 1) + 1; } func Main() { var i; var s; s = 0; for (i = 0; i < 12; i ++) { "
     "s = s + f(i); } __print(s); s = g(1000000); __print(s); }"},
    {"a method calling itself with an argument, called on two objects in turn",
     "class C { var n; func r(var k) { if (k < 2) { return n + k; } return r(k - 1) + r(k - 2); } }; func Main() { "
     "var c; var d; var i; var s; c = new C(1); d = new C(5); s = 0; for (i = 0; i < 25; i ++) { "
     "s = (s + c.r(i % 9) + d.r(i % 6)) % 100000; } __print(s); }"},
};

// Recursions whose body's runner runs the calls of its own body itself, one
// level deeper each with registers of its own: many values live across the
// calls at every depth, give-ups at a level's first operation and further
// on, deeper than native calls nest, another function's body (and the
// recursion again inside it) between the levels, a body dropped while its
// levels still run, and a stack overflow among them.
const char* const kSelfRunPrograms[][2] = {
    {"many values live across both calls at every depth, deeper than native calls nest",
     "func f(var n, var a, var b, var c) { var x; var y; var z; x = a + n; y = b * 2 + x; z = c - y; if (n < 1) { "
     "return x + y + z; } return (f(n - 1, x % 97, y % 89, z % 83) + x + y + z + f(n / 2 - 1, y % 7, x, z % 5) + a + b + c "
     "+ x * y) % 100003; } func Main() { var i; var s; s = 0; for (i = 0; i < 12; i ++) { s = (s + f(i * 5, i, 2, 3)) % "
     "100003; } __print(s); }"},
    {"a string argument at some depth (the level gives up at its first operation) and a float further on",
     "var g; func f(var n, var k) { var t; if (n < 1) { return k; } t = k + g; return f(n - 1, k + 1) + t; } func Main() { "
     "var i; var s; s = 0; g = 1; for (i = 0; i < 30; i ++) { if (i % 7 == 3) { s = s + f(i % 9, \"a\"); } if (i % 7 == 5) { "
     "g = 0.5; } if (i % 7 == 6) { g = 1; } s = s + f(i % 11, i); } __print(s); }"},
    {"a recursion calling another function whose body calls the recursion again",
     "func g(var n) { if (n < 3) { return n; } return f(n - 2) + 1; } func f(var n) { var a; a = n * 3; if (n < 2) { "
     "return n; } return (f(n - 1) + g(n) + a + f(n - 2)) % 100003; } func Main() { var i; var s; s = 0; "
     "for (i = 0; i < 20; i ++) { s = (s + f(i % 13)) % 100003; } __print(s); }"},
    {"a body giving up so often that it is dropped while its levels run",
     "func f(var n, var d) { if (n < 1) { return 100 / d; } return f(n - 1, d - 1) + f(n - 2, d) + n; } func Main() { "
     "var i; var s; s = 0; for (i = 0; i < 40; i ++) { s = (s + f(6, 3 + i % 5)) % 100003; } __print(s); }"},
    {"a stack overflow within the native nesting (large frames), with temporaries pending at the call",
     "func f(var n) { var a[150]; a[n % 150] = n; if (n > 100000) { return 0; } return f(n + 1) + a[n % 150]; } "
     "func Main() { var s; s = f(1); __print(s); }"},
    {"a stack overflow among the levels after many returns at each depth",
     "func f(var n, var m) { if (n < 1) { return m; } return f(n - 1, m + 1) + f(n - 1 - n % 3, m) % 5; } func Main() { "
     "var i; var s; s = 0; for (i = 0; i < 10; i ++) { s = (s + f(i, i)) % 100003; } __print(s); s = f(1000000, 0); "
     "__print(s); }"},
};

// Strings in traces: concatenation, character reads and equality run in the
// trace and make the same entries; everything else about strings (ordering,
// mixes with numbers, SetChar, errors) goes through the instructions.
const char* const kStringPrograms[][2] = {
    {"building and reading characters, as the benchmark",
     "func Main() { var r; var i; var s; var c; var n; var len; n = 0; len = 0; for (r = 0; r < 6; r ++) { s = \"\"; "
     "for (i = 0; i < 40; i ++) { s = s + \"ab\"; } for (i = 0; i < 80; i ++) { c = s[i]; if (c == \"a\") { n ++; } } "
     "len = len + __strlen(s); } __print(n); __print(\" \"); __print(len); }"},
    {"building and reading past the table's first releases during the run",
     "var g[8]; func Main() { var r; var i; var s; var c; var n; var k; n = 0; for (r = 0; r < 50; r ++) { s = \"\"; "
     "for (i = 0; i < 40; i ++) { s = s + \"ab\"; } for (i = 0; i < 80; i ++) { c = s[i]; if (c == \"a\") { n ++; } } "
     "k = r % 8; g[k] = s + c; } __print(n); __print(g[3]); }"},
    {"the character at the length, then past it",
     "func Main() { var s; var i; var c; var n; s = \"abcde\"; n = 0; for (i = 0; i < 9; i ++) { c = s[i]; "
     "if (c == \"\") { n = n + 10; } if (c != \"c\") { n ++; } } __print(n); }"},
    {"a character read at a negative position",
     "func Main() { var s; var i; var c; s = \"xyz\"; c = \"\"; for (i = 2; i > -3; i --) { c = c + s[i]; } __print(c); }"},
    {"temporaries holding numbers and strings in turn",
     "func Main() { var s; var t; var i; var n; s = \"\"; t = \"q\"; n = 0; for (i = 0; i < 30; i ++) { s = s + t; "
     "n = n + (i * 2); if (s == t) { n = n - 1; } t = s[i % 3]; } __print(s); __print(n); __print(t); }"},
    {"a variable that is a string on some rounds and a number on others",
     "func Main() { var v; var i; var n; var w; n = 0; w = \"\"; for (i = 0; i < 40; i ++) { if ((i % 5) == 2) { v = \"k\"; } "
     "else { v = i; } if (v == \"k\") { n = n + 100; w = w + v; } else { n = n + v; } } __print(n); __print(w); }"},
    {"strings against numbers and ordered comparisons",
     "func Main() { var s; var i; var n; s = \"m\"; n = 0; for (i = 0; i < 20; i ++) { if (s == i) { n = n + 1; } "
     "if (s < \"n\") { n = n + 2; } if (s >= \"m\") { n = n + 4; } s = s + \"m\"; if (s == 3) { n = 0; } } __print(n); }"},
    {"removing parts, adding numbers to strings",
     "func Main() { var s; var t; var i; s = \"abcabcabc\"; t = \"\"; for (i = 0; i < 12; i ++) { t = t + \"bc\"; t = t - \"cb\"; "
     "s = s + 1; } __print(s); __print(t); }"},
    {"characters changed in place while they are read",
     "func Main() { var s; var u; var i; var n; s = \"aaaaaaaaaa\"; u = s; n = 0; for (i = 0; i < 10; i ++) { s[i] = \"b\"; "
     "if (u[i] == \"b\") { n ++; } if (s[(i + 1) % 10] == \"a\") { n = n + 10; } } __print(s); __print(u); __print(n); }"},
    {"strings into array elements and chunk members",
     "class P { var x; }; func Main() { var s; var t; var a[6]; var p; var i; var k; p = new P(0); s = \"\"; "
     "for (i = 0; i < 12; i ++) { s = s + \"z\"; k = i % 6; a[k] = s; p.x = s[i]; t = a[k]; s = s + t; } __print(a[3]); "
     "__print(p.x); __print(s); }"},
    {"an index variable holding a string",
     "func Main() { var a[4]; var k; var i; var s; s = \"\"; for (i = 0; i < 10; i ++) { k = i % 4; a[k] = i; k = \"w\"; "
     "s = s + k; } __print(a[2]); __print(s); __print(k); }"},
    {"a character read of a number",
     "func Main() { var s; var i; var c; s = \"abc\"; c = \"\"; for (i = 0; i < 8; i ++) { c = c + s[i % 3]; "
     "if (i == 5) { s = 5; } } __print(c); }"},
    {"strings handed through calls in a traced loop",
     "func twice(var t) { var u; u = t + t; return u; } func first(var t) { return t[0]; } func Main() { var i; var s; "
     "var n; s = \"\"; n = 0; for (i = 0; i < 25; i ++) { s = twice(first(\"pq\")) + s[i % 2]; if (first(s) == \"p\") "
     "{ n ++; } } __print(s); __print(n); }"},
    {"a loop that only compares strings",
     "var g; func Main() { var a; var b; var i; var n; a = \"same\"; b = \"sa\"; b = b + \"me\"; n = 0; "
     "for (i = 0; i < 200; i ++) { if (a == b) { n ++; } if (a != \"same\") { n = n + 1000; } g = a; } __print(n); __print(g); }"},
};

// Members read again after a read or a write of the same element in one
// trace: two variables naming one object, an element named by a number and
// by a register, the object or the member's kind changing between rounds,
// calls and host calls between the reads.
const char* const kMemberPrograms[][2] = {
    {"two variables naming one object, written through both in turn",
     "class P { var x; var y; }; func Main() { var p; var q; var i; p = new P(1, 2); q = p; for (i = 0; i < 30; i ++) { "
     "p.x = (p.x + i) % 11; q.x = q.x * 2; p.y = (p.y + p.x + q.x) % 1000; q.y = q.y + p.y; } __print(p.x); "
     "__print(p.y); }"},
    {"one of two objects picked each round, written beside the other",
     "class P { var x; var y; }; func pick(var a, var b, var i) { if (i % 3 == 1) { return b; } return a; } "
     "func Main() { var p; var q; var e; var i; p = new P(1, 2); q = new P(5, 6); for (i = 0; i < 40; i ++) { "
     "e = pick(p, q, i); e.x = e.x + i; p.x = (p.x + e.x) % 101; e.y = e.x + p.x + e.x; q.y = q.y + e.y; } "
     "__print(p.x); __print(p.y); __print(q.x); __print(q.y); }"},
    {"a member read twice and written twice in a method",
     "class C { var n; var m; func step(var k) { n = (n + k) % 1009; m = n + n; n = m - k; m = m + n; return n + m; } }; "
     "func Main() { var c; var i; var s; c = new C(3, 4); s = 0; for (i = 0; i < 60; i ++) { s = (s + c.step(i % 7)) % "
     "100000; } __print(s); __print(c.n); __print(c.m); }"},
    {"a member that turns into a float or a string on some rounds",
     "class P { var x; var y; }; func Main() { var p; var i; var n; p = new P(0, 0); n = 0; for (i = 0; i < 40; i ++) { "
     "if (i % 7 == 3) { p.x = 0.5; } if (i % 11 == 5) { p.x = \"s\"; } p.y = p.x + p.y; p.x = 1; p.y = p.x + p.y; "
     "p.x = p.y + p.x; n = n + p.x; } __print(n); __print(p.y); }"},
    {"a method that changes the caller's member between its reads",
     "class C { var n; func bump() { n = n + 5; return 0; } }; func Main() { var c; var i; var s; c = new C(1); s = 0; "
     "for (i = 0; i < 50; i ++) { c.n = c.n + 1; s = s + c.n; c.bump(); s = (s + c.n) % 10007; } __print(s); "
     "__print(c.n); }"},
    {"host calls between reads of a member",
     "class P { var x; }; func Main() { var p; var i; p = new P(0); for (i = 0; i < 12; i ++) { p.x = p.x + i; "
     "__print(p.x); p.x = p.x * 2; __print(p.x); } }"},
    {"members of an object made inside the loop",
     "class P { var x; var y; }; func Main() { var p; var i; var s; s = 0; p = new P(0, 0); for (i = 0; i < 30; i ++) { "
     "if (i % 5 == 0) { p = new P(i, i); } p.x = p.x + 1; p.y = p.y + p.x; s = s + p.x + p.y; } __print(s); }"},
};

// In the program with two names for one object, round 0 starts with x 1 and y 2: p.x becomes (1 +
// 0) % 11 = 1, q.x doubles it to 2, and p.y becomes 2 + 2 + 2 = 6. A trace that went on using the
// x it had stored through p would get 2 + 1 + 2 = 5, so a write through one name has to reach a
// value kept under the other.
TEST(Traces, MembersReadAgainLeaveTheSameStateWithAndWithoutTraces) {
    // Each entry is a pair: the first text names the program in failure reports, the second is its
    // source, passed as code with an empty file name.
    for (const auto& p : kMemberPrograms) {
        expectAlike(p[0], "", p[1]);
        // expectAlike is content when both runs fail to load in the same way, so this third run,
        // without traces, makes sure that the source compiles. It says nothing about how the run
        // ended.
        EXPECT_TRUE(runProgram(false, "", p[1]).loaded) << p[0];
    }
}

// For these programs the table in Outcome says more than the output: a trace that joins texts or
// reads characters has to make its entries in the order the instructions do and take released
// positions again in the same order. In the first program each of 6 rounds builds 80 characters
// and finds "a" at 40 of them, so n ends at 240 and len at 480.
TEST(Traces, StringProgramsLeaveTheSameStateAndTableWithAndWithoutTraces) {
    for (const auto& p : kStringPrograms) {
        expectAlike(p[0], "", p[1]);
        EXPECT_TRUE(runProgram(false, "", p[1]).loaded) << p[0];
    }
}

// Many of these programs bring a running trace to a value it cannot handle. In the loop that
// divides by i, s goes from 100 to 133, 183 and 283 for i = 3, 2 and 1, and then i is 0: the
// message, the stack and the temporaries have to be the ones the division instruction leaves at
// that point, not those of the round's start.
TEST(Traces, ProgramsLeaveTheSameStateWithAndWithoutTraces) {
    for (const auto& p : kPrograms) {
        // Some results are easy to work out by hand when a failure has to be placed. In the
        // program that swaps three values, each round turns (a, b, c) into (b, c, a). 41 rounds
        // are two more than a multiple of three, so 1, 2, 3 end as 3, 1, 2, and t holds the last
        // old a, 2.
        expectAlike(p[0], "", p[1]);
        EXPECT_TRUE(runProgram(false, "", p[1]).loaded) << p[0];
    }
}

// A trace that runs on into a callee has to leave the frames as the call and return instructions
// do, even if it stops in the middle. In the program with __exit, f(37) is the first call to take
// the exit; by then 37 sums have been printed, the last of them 36 * 37 = 1332, and the cells and
// the top must be those of a program left inside f.
TEST(Traces, CallsAndReturnsLeaveTheSameStateWithAndWithoutTraces) {
    for (const auto& p : kCallPrograms) {
        expectAlike(p[0], "", p[1]);
        EXPECT_TRUE(runProgram(false, "", p[1]).loaded) << p[0];
    }
}

// Here a value may stop being an integer many calls down, with work pending at each level above.
// f(10, 1.5) reaches its float return in the eleventh call, and the ten callers each still have to
// add 1, which makes 11.5; f(10, 2) makes 12, and thirty rounds give 705. The frames of all those
// callers have to be in their cells once the instructions take over.
TEST(Traces, NativeCallsLeaveTheSameStateWithAndWithoutTraces) {
    for (const auto& p : kNativeCallPrograms) {
        expectAlike(p[0], "", p[1]);
        EXPECT_TRUE(runProgram(false, "", p[1]).loaded) << p[0];
    }
}

// A caller may go on with the cells it knew before a call just as long as nothing else writes
// them. The program with g tests that: a[9] of a two-cell array lands among the cells of the
// recursion. Without that write f(4, 9) would give 10 + 20 + 30 + 40 = 100; what it gives with it
// is settled by the instructions, and the traced run has to follow.
TEST(Traces, SelfCallsKeepingTheCallersCellsLeaveTheSameState) {
    for (const auto& p : kKeptAcrossSelfCallPrograms) {
        expectAlike(p[0], "", p[1]);
        EXPECT_TRUE(runProgram(false, "", p[1]).loaded) << p[0];
    }
}

// The first program is a Fibonacci recursion, so s starts as f(11) = 89. Where n is a multiple of
// three, one more call is made whose value is not used: it changes no result, but the cells its
// frame leaves above the top are still compared. f is called both from Main before the loop and
// from inside the loop, so its returns lead to different places.
TEST(Traces, ReturnsLeftToTheCallSiteLeaveTheSameState) {
    for (const auto& p : kReturnsToTheCallSitePrograms) {
        expectAlike(p[0], "", p[1]);
        EXPECT_TRUE(runProgram(false, "", p[1]).loaded) << p[0];
    }
}

// Between two levels of one body another function may run and start the same body again. In the
// program with f and g, f(3) first gets f(2) = 1 + 2 + 6 + 0 = 9, then g(3), which calls f(1)
// while f(3) still waits and gives 2, so f(3) is 9 + 2 + 9 + 1 = 21. What the waiting level holds
// must survive that.
TEST(Traces, RecursionsRunInTheirBodysRunnerLeaveTheSameState) {
    for (const auto& p : kSelfRunPrograms) {
        expectAlike(p[0], "", p[1]);
        EXPECT_TRUE(runProgram(false, "", p[1]).loaded) << p[0];
    }
}

// Assembly that no script compiles to, around the return information: from
// some round on, a function calls itself with one value pushed for its two
// parameters, so that the callee's frame takes in the caller's
// return-information cell and the caller's own return reads what the call
// left there; the recursion reads either parameter.
TEST(Traces, CallsTakingTheCallersReturnInformationLeaveTheSameState) {
    // While two values are pushed, a and b are equal and the two programs behave alike. They can
    // part from round 15 on, when a single pushed value no longer fills both parameters.
    for (const char* param : {"a", "b"}) {
        const std::string p = param;
        // In rounds 0 to 14 Jl skips Mov flag,1: the parameter goes 3, 2, 1, 0, Done returns 5 and
        // each level passes it on, so sum grows to 75. At i = 15 flag becomes 1, and each level
        // that gets past Jle goes to One, which pushes t1 once for a callee that takes two. Traces
        // made for the first shape of frame can then meet the second.
        const std::string text = "Var r;\nVar sum;\nVar flag;\n"
                                 "Func f\n{\n    Param a;\n    Param b;\n"
                                 "    Jle " + p + ",0,Done;\n"
                                 "    Push " + p + ";\n    Push 1;\n    Pop t2;\n    Pop t1;\n    Sub t1,t2;\n"
                                 "    Jg flag,0,One;\n"
                                 "    Push t1;\n    Push t1;\n    Call f;\n    Push RetVal;\n    Pop t2;\n    Ret t2;\n"
                                 "Lab: One\n"
                                 "    Push t1;\n    Call f;\n    Push RetVal;\n    Pop t2;\n    Ret t2;\n"
                                 "Lab: Done\n    Push 5;\n    Pop t2;\n    Ret t2;\n}\n"
                                 "Func Main\n{\n    Var i;\n    Mov i,0;\n"
                                 "Lab: Loop\n    Jge i,20,Finish;\n    Jl i,15,Go;\n    Mov flag,1;\n"
                                 "Lab: Go\n    Push 3;\n    Push 3;\n    Call f;\n"
                                 "    Push RetVal;\n    Pop r;\n    Add sum,r;\n    Inc i;\n    Jmp Loop;\n"
                                 "Lab: Finish\n    Ret 0;\n}\n";
        // No value is expected for rounds 15 to 19: the return reads a cell that the call has
        // written over, so what the instructions make of it is the only measure.
        expectSameOutcome("reading " + p, runAssembly(false, text), runAssembly(true, text));
    }
}

// A recursion in assembly with fewer globals than the seven temporaries (the
// cells above them are Main's locals and the frames): its calls null only
// the globals there are.
TEST(Traces, RecursionsWithFewerGlobalsThanTemporariesLeaveTheSameState) {
    // Two is the least, as the program itself uses g0 and g1. Seven is the border case, with as
    // many globals as there are temporaries.
    for (int globals = 2; globals <= 7; ++globals) {
        std::string text;
        // These stand first in the text, since runAssembly adds no temporaries here: with globals
        // = 3 the program has g0, g1 and g2 and no other global cells.
        for (int k = 0; k < globals; ++k) text += "Var g" + std::to_string(k) + ";\n";
        // Main's loop variables lie between seven cells set on each side (a
        // call nulling more cells than there are globals reaches those).
        const auto pads = [](const char* name, const char* before, const char* after) {
            // Seven lines of one pattern: with "Var " and ";" the name a gives Var a0; to Var a6;
            // and with "Mov " and ",1;" it gives Mov a0,1; to Mov a6,1;. The ones matter, as a
            // null written over such a cell then shows in the comparison.
            std::string lines;
            for (int k = 0; k < 7; ++k) lines += std::string("    ") + before + name + std::to_string(k) + after + "\n";
            return lines;
        };
        // Calls f with n less a constant and leaves the result on the stack. For n = 5 and less 2
        // the pops put 2 into g1 and 5 into g0, Sub makes g0 3, and the value of f(3) is pushed as
        // RetVal. g0 and g1 are used again by the next call, so the results wait on the stack and
        // not in them.
        const auto call = [](const char* less) {
            return std::string("    Push n;\n    Push ") + less +
                   ";\n    Pop g1;\n    Pop g0;\n    Sub g0,g1;\n    Push g0;\n    Call f;\n    Push RetVal;\n";
        };
        // f is the Fibonacci recursion: up to 1 it returns n; above that f(n - 1) and f(n - 2) lie
        // on the stack, and the pops take them back last first, into g1 and then g0. f(12) is 144,
        // so s reaches 30 * 144 = 4320. The order of the Var lines in Main counts: the cells named
        // a are declared before i and s, those named b after them.
        text += "Func f\n{\n    Param n;\n    Jg n,1,Deep;\n    Mov g1,n;\n    Ret g1;\nLab: Deep\n" + call("1") + call("2") +
                "    Pop g1;\n    Pop g0;\n    Add g0,g1;\n    Push g0;\n    Pop g1;\n    Ret g1;\n}\n"
                "Func Main\n{\n" + pads("a", "Var ", ";") + "    Var i;\n    Var s;\n" + pads("b", "Var ", ";") +
                pads("a", "Mov ", ",1;") + pads("b", "Mov ", ",1;") + "    Mov i,0;\n    Mov s,0;\n"
                "Lab: Loop\n    Jge i,30,Finish;\n    Push 12;\n    Call f;\n    Push RetVal;\n    Pop g1;\n"
                "    Add s,g1;\n    Inc i;\n    Jmp Loop;\nLab: Finish\n    Mov g0,s;\n    Ret 0;\n}\n";
        // The last argument keeps the seven temporaries out; with them there would be at least
        // nine globals, and the case of too few would not come up.
        expectSameOutcome(std::to_string(globals) + " globals", runAssembly(false, text, false),
                          runAssembly(true, text, false));
    }
}

// A recursion that writes g globals and passes p arguments: its native calls
// and returns write back every mix of a few or many globals and frame or
// stack cells; now and then an argument is a float deep down, so a body gives
// up with those values pending.
std::string pendingMixProgram(int g, int p) {
    // Each text grows by one piece per global or argument. For g = 2 and p = 2 the function reads:
    // func f(var n, var a1) { g0 = n + 1; g1 = n + 2; if (n < 1) { return n + g0 + g1 + a1; }
    // return f(n - 1, a1 + 1) + n + g0 + g1 + a1; }. n counts as the first of the p arguments, so
    // p has to be at least 1; g may be 0.
    std::string globals, params = "var n", writes, args = "n - 1", sum = "n";
    for (int k = 0; k < g; ++k) {
        globals += "var g" + std::to_string(k) + "; ";
        // At one depth no two globals get the same value: at n = 3, g0 is 4 and g1 is 5. A value
        // written back to the neighbouring cell therefore shows.
        writes += "g" + std::to_string(k) + " = n + " + std::to_string(k + 1) + "; ";
        // The sum stands to the right of the call in the return of f, and the callees write the
        // same globals: after an innermost call with n = 0, g0 is 1 whatever the caller had put
        // there.
        sum += " + g" + std::to_string(k);
    }
    // The first argument i % 6 gives recursions of 1 to 6 calls. For p = 1 the float has to be n
    // itself: 2.5 goes to 1.5 and then 0.5, which is below 1 and ends the recursion.
    std::string firstArgs = "i % 6", floatArgs = p == 1 ? "2.5" : "3";
    for (int k = 1; k < p; ++k) {
        const std::string a = "a" + std::to_string(k);
        params += ", var " + a;
        args += ", " + a + " + 1";
        sum += " + " + a;
        firstArgs += ", i";
        // The float takes the last place: p = 3 gives 3, 2, 0.5. It grows by 1 at each call and
        // stays a float all the way down, where a2 is 3.5 after three steps.
        floatArgs += k == p - 1 ? ", 0.5" : ", 2";
    }
    // The floats come in rounds 3, 10, 17 and 24 of the 30. The rounds before and between them
    // pass integers alone, so code made for integers can meet a float after it has been in use and
    // be needed again afterwards.
    return globals + "func f(" + params + ") { " + writes + "if (n < 1) { return " + sum + "; } return f(" + args +
           ") + " + sum + "; } func Main() { var i; var s; s = 0; for (i = 0; i < 30; i ++) { if (i % 7 == 3) { "
           "s = s + f(" + floatArgs + "); } else { s = s + f(" + firstArgs + "); } } __print(s); }";
}

// Forty programs: 0 to 7 globals with 1 to 5 arguments. With g = 0 only frame and stack cells can
// be pending; g = 7 with p = 5 gives each level twelve values of its own.
TEST(Traces, NativeCallsWithEveryMixOfPendingValuesLeaveTheSameState) {
    for (int g = 0; g <= 7; ++g)
        for (int p = 1; p <= 5; ++p) {
            const std::string code = pendingMixProgram(g, p);
            // The generated source goes into the label as well, since it can be read nowhere else
            // as a whole when a case fails.
            expectAlike(std::to_string(g) + " globals, " + std::to_string(p) + " arguments: " + code, "", code);
        }
}

// Runs each script twice and compares the two runs with each other. The .out file is not read
// here; its presence just picks the scripts.
TEST(Traces, ScriptTestsRunAlikeWithAndWithoutTraces) {
    const fs::path root = GADRY_SOURCE_DIR;
    std::vector<fs::path> scripts;
    for (const char* dir : {"tests/scripts", "examples"}) {
        if (!fs::exists(root / dir)) continue;
        for (const auto& e : fs::recursive_directory_iterator(root / dir)) {
            const fs::path& p = e.path();
            if (p.extension() != ".gdr") continue;
            // The companions have the script's name with another ending. For loop.gdr, a loop.out
            // next to it lets the script in, and a loop.in keeps it out even if loop.out is there.
            fs::path in = p, out = p;
            in.replace_extension(".in");
            out.replace_extension(".out");
            // Scripts that read keys are left to the script tests.
            if (!fs::exists(out) || fs::exists(in)) continue;
            scripts.push_back(p);
        }
    }
    // Without this a wrong source directory would leave the list empty, and the test would pass
    // having run nothing.
    ASSERT_FALSE(scripts.empty());
    const fs::path was = fs::current_path();
    for (const fs::path& p : scripts) {
        // Relative paths resolve against the current directory, so each script runs from its own,
        // and both of its runs start from the same place. The setting is process-wide, which is
        // why it is saved before the loop and put back after it.
        fs::current_path(p.parent_path());
        expectAlike(p.string(), p.string(), "");
    }
    fs::current_path(was);
}

// The workloads are templates: their text has to be read, the sizes filled in and the result
// written to a file before it can be run, so each passes through a copy in the temporary
// directory.
TEST(Traces, BenchmarkProgramsRunAlikeWithAndWithoutTraces) {
    const fs::path dir = fs::path(GADRY_SOURCE_DIR) / "bench" / "workloads";
    // A source tree without the workloads is no failure: the test is reported as skipped, not as
    // passed.
    if (!fs::exists(dir)) GTEST_SKIP() << "no bench/workloads";
    for (const auto& e : fs::directory_iterator(dir)) {
        // Takes the .gdr files of this directory itself, not of directories below it, and leaves
        // out the workload named hostcall.
        if (e.path().extension() != ".gdr" || e.path().stem() == "hostcall") continue;
        // The marks are replaced in this string, so the source tree stays as it is: each @N@
        // becomes 12 for fib and 40 for the others. The search starts from the front after each
        // replacement and comes to an end because neither number contains the mark.
        std::string code = testcommon::readFile(e.path());
        // Small sizes: the programs' own loops, a few rounds each.
        for (size_t at = code.find("@N@"); at != std::string::npos; at = code.find("@N@"))
            code.replace(at, 3, e.path().stem() == "fib" ? "12" : "40");
        // A name of its own: other builds may run this test at the same time.
        const fs::path tmp = fs::temp_directory_path() /
                             ("gadry_trace_" + std::to_string(std::random_device{}()) + "_" + e.path().filename().string());
        testcommon::writeFile(tmp, code);
        // The label is the path of the workload, as the copy has a random number in its name and
        // is gone after the round.
        expectAlike(e.path().string(), tmp.string(), "");
        // Catches a copy that does not load, for example one that cannot be read; the two compared
        // runs would then fail alike.
        EXPECT_TRUE(runProgram(false, tmp.string(), "").loaded) << e.path();
        // Comes after the third and last load of the copy. The checks before it are EXPECTs or sit
        // in functions of their own, so a failed comparison does not skip the removal.
        fs::remove(tmp);
    }
}

} // namespace
} // namespace GADRY_SCRIPT
