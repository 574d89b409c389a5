// Traces: straight runs of integer code executed as one step.
//
// The compiler writes every expression as stack traffic through the
// temporaries (Push a; Push b; Pop g_Global_Op_Val2; Pop g_Global_Op_Val1;
// Add g_Global_Op_Val1,g_Global_Op_Val2; Push g_Global_Op_Val1 ...). A trace
// is compiled the first time the run-to-end loop reaches an instruction: it
// follows the code from there (through unconditional jumps and conditions on
// values it already knows) as long as the instructions are integer Push,
// Pop, Mov, Add, Sub, Mul, Div, Mod, Inc, Dec, Jmp and conditional jumps,
// and turns them into a short list of register operations. Strings go along
// as their entries' positions in registers of their own kind: Push, Pop and
// Mov of them, Add of two strings, PushChar and string equality run in the
// trace, making the same new entries in the same order as the instructions
// (strings carry no counts); any other use of a string ends the trace there. A condition it
// does not know forks the trace: one way goes on inline, the other is a side
// compiled from the state at the fork (both may close the loop back to the
// start, where the values stay in registers from round to round).
//
// A trace also runs on through Call and Ret: there it writes back what is
// pending, makes the call or return exactly as the instruction does (the
// same frame, the same checks and errors) and goes on in the new frame,
// knowing nothing about any cell. A return checks that it comes back where
// the trace goes on (a function returns to wherever it was called from);
// after one that does not, and after a call or return that leaves memory
// over the limit or ends Main, the run loop takes over.
//
// A trace runs on through CallHost the same way: everything pending is
// written back first (the host may read or change any cell, and the stack
// top), the instruction runs as the run loop runs it, the run loop's checks
// follow (memory over the limit, a pause or exit request, ip moved by script
// code the host ran: the run loop takes over), and the trace goes on after
// it knowing nothing about any cell. A loop may go round through host calls
// when the stack depth at its end is the one it was entered with.
//
// A trace leaves exactly what the instructions would: every variable, every
// temporary and every stack cell it passes (the cells above the top
// included) holds the same bytes afterwards, the stack top and ip are the
// same (a cell that held a value of the other kind keeps that value's field,
// as the copy rule leaves it). Outside its host calls it changes no chunk and
// no reference count and no string entry in place, so no pause, exit or
// collection can fall between them. Whenever a value turns out not to be of
// the kind the trace was compiled for, a divisor is zero, a cell lies out
// of range or may overlap another one, the trace writes back what the
// instructions before that point would have left and hands the rest to the
// ordinary instructions, which then do exactly what they always do
// (including the error). Only the run-to-end loop uses traces; the
// time-sliced loop and script functions called by the host run instruction
// by instruction.
//
// A call of a function whose whole body compiles to a trace (integer code,
// conditions, returns of an integer literal or global, calls of such
// functions) does not split the trace: the trace writes back what is
// pending, makes the call as the instruction does, runs the callee's body
// trace as a nested call (which returns with the return made as the Ret
// does) and goes on after the Call in its own frame, knowing nothing about
// any cell. Whatever a body cannot do, it leaves with everything written
// back, and every trace around it stops there too: the run loop goes on in
// the callee.
//
// Instructions inside a trace keep their own objects, so a jump into the
// middle of a trace runs them (or a trace starting there) as usual.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace GADRY_SCRIPT {

class RuntimeState;
struct Trace;

// The traces of a state's code, by instruction index. Built lazily; thrown
// away when the code is bound again.
struct TraceCache {
    TraceCache();
    ~TraceCache();
    // Per instruction: null (no trace), untried() (never reached), warm()
    // (reached once: a trace is compiled when it is reached again, so code
    // that runs once costs no compilation) or the trace starting there.
    std::vector<const Trace*> slots;
    // Per function (by id): untried(), null (no body worth running) or the
    // trace of its whole body that calls run natively (see runTrace).
    std::vector<const Trace*> bodies;
    // The registers of the bodies running as nested native calls: each
    // level takes as many as its body uses, right after its caller's (made
    // with the first trace that has a native call, for the deepest nesting
    // allowed).
    std::unique_ptr<int32_t[]> bodyRegisters;
    std::vector<std::unique_ptr<Trace>> owned;
    // The trace runner's and the body runner's tables of entries (where
    // the compiler has computed gotos), once asked for.
    void* const* runnerEntries[2] = {nullptr, nullptr};
    static const Trace* const untriedTrace;
    static const Trace* const warmTrace;
    static const Trace* untried() { return untriedTrace; }
    static const Trace* warm() { return warmTrace; }

    // The instructions a trace being compiled has passed: marked with the
    // current round, so that no per-trace array as long as the program has to
    // be cleared (which would make compiling all traces quadratic).
    std::vector<uint32_t> passedMark;
    uint32_t passedRound = 0;
    // Starts a new round of marks for a program of count instructions.
    void newPassedRound(size_t count);
    bool passed(int32_t ip) const { return passedMark[static_cast<size_t>(ip)] == passedRound; }
    void markPassed(int32_t ip) { passedMark[static_cast<size_t>(ip)] = passedRound; }
};

// Process-wide switch (on by default): tests run programs with it off to
// compare the results.
void setTracesEnabled(bool on);
bool tracesEnabled();

// The cache of s, made (or remade for a changed code size) on demand.
TraceCache& traceCacheOf(RuntimeState& s);

// Compiles the trace starting at ip (null when none is worth having).
const Trace* compileTrace(RuntimeState& s, int32_t ip);

// Replaces trace t by one that stops before instruction stopIp (none at all
// when stopIp is its first instruction): the run gives up there too often.
void reviseTrace(RuntimeState& s, const Trace& t, int32_t stopIp);

// Runs trace t at s.ip. Returns false, having changed nothing, when the
// trace cannot start here (the instruction at s.ip is then run as usual);
// otherwise it leaves s.ip at the last instruction it stands for (the loop
// raises it as after any instruction).
bool runTrace(RuntimeState& s, const Trace& t);

} // namespace GADRY_SCRIPT
