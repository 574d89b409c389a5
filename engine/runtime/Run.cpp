/*
 * Drives a program's instructions until Main ends, a pause or exit is requested, or a time budget
 * is spent. prepareRun completes and binds the tables, then locateMain lays out the globals and
 * Main's frame; a run left with running set skips both and goes on at ip. runToEnd may replace
 * stretches of code with traces, while runSlice and runFunction take single steps. runFunction can
 * nest inside another host call because it holds the outer call's fields in locals.
 */
#include "runtime/Run.h"

#include <algorithm>

#include "assembler/Instructions.h"
#include "platform/Platform.h"
#include "runtime/DllBinding.h"
#include "runtime/EngineRegistry.h"
#include "runtime/Fatal.h"
#include "runtime/HostFunction.h"
#include "runtime/Reclaim.h"
#include "runtime/RuntimeState.h"
#include "runtime/Trace.h"

namespace GADRY_SCRIPT {

namespace {

[[noreturn]] void instructionOutOfRange() { fatalError("runtime error: instruction index out of range"); }

// Runs body; a fatal error unwinding through it leaves the state idle.
template <class F>
auto guardedRun(RuntimeState& s, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const FatalErrorUnwind&) {
        s.resetAfterFailure();
        throw;
    }
}

// The run ends when Main itself reaches its end: a function whose code
// follows Main's starts at the same index.

// Executes code[ip] and advances ip.
inline void step(RuntimeState& s) {
    // The unsigned compare also rejects a negative ip: -1 becomes 4294967295.
    if (static_cast<uint32_t>(s.ip) >= s.code.size()) instructionOutOfRange();
    s.code[static_cast<size_t>(s.ip)]->execute(s);
    // ip rises after execute, so whatever index an instruction leaves in ip, the next one to run
    // is one above it.
    ++s.ip;
}

inline void endRun(RuntimeState& s) {
    s.stack->top = 0;
    collectChunks(s);
    // running has to be false before reclaimIfGrown, which does nothing during a run.
    s.running = false;
    reclaimIfGrown(s);
}

// The exit request of a run: Main's final Ret runs next.
inline void exitToMainEnd(RuntimeState& s) {
    FunctionInfo& m = *s.mainFunction;
    s.currentFunction = &m;
    s.callDepth = 0;
    s.framePointer = m.frameTop;
    // With end 25 this sets 24; running that instruction and the increment after it give 25, which
    // at depth 0 meets the end condition.
    s.ip = m.end - 1;
}

void startIfIdle(RuntimeState& s) {
    if (s.running) return;
    prepareRun(s);
    locateMain(s);
}

} // namespace

void prepareRun(RuntimeState& s) {
    bool added = false;
    for (const auto& [name, fn] : EngineRegistry::instance().globalHostFunctions) {
        // emplace leaves a function that the state already has under this name in place. The
        // version is raised only when something was added, so cached CallHost lookups otherwise
        // stay usable.
        if (s.hostFunctions.emplace(name, fn).second) added = true;
    }
    if (added) s.hostFunctionsChanged();
    bindDllFunctions(s);
    if (!s.codeBound) s.bindCode();
}

void locateMain(RuntimeState& s) {
    auto it = s.functions.find("Main");
    if (it == s.functions.end() || !it->second) fatalError("runtime error: main function not found");
    if (s.mainFunction == nullptr) s.mainFunction = it->second.get();
    FunctionInfo& m = *s.mainFunction;
    if (!s.stack) stackOutOfRange();
    RuntimeStack& st = *s.stack;
    s.ip = m.entry;
    // The sum is taken in 64 bits so that large counts cannot wrap past the checks. With top 0, 10
    // globals and frameSize 4 it reaches 14: the frame is cells 10 to 13, and the stack needs at
    // least 15 cells.
    int64_t top = int64_t{st.top} + s.globalCount;
    if (top >= st.size || top < 0) stackOutOfRange();
    top += m.frameSize;
    if (top >= st.size || top < 0) stackOutOfRange();
    st.top = static_cast<int32_t>(top);
    m.frameBase = st.top - m.frameSize;
    m.frameTop = st.top;
    s.framePointer = st.top;
    s.currentFunction = &m;
    const int32_t temps = std::min({TemporaryCells, s.globalCount, st.size});
    for (int32_t i = 0; i < temps; ++i) st.cells[i].kind = ValueKind::Null;
    s.callDepth = 0;
    s.running = true;
}

void runToEnd(RuntimeState& s) {
    guardedRun(s, [&] {
        startIfIdle(s);
        const int32_t end = s.mainFunction->end;
        // The code does not change while the program runs.
        const std::unique_ptr<Instruction>* const code = s.code.data();
        const uint32_t count = static_cast<uint32_t>(s.code.size());
        const Trace** const traces = tracesEnabled() ? traceCacheOf(s).slots.data() : nullptr;
        while (s.ip != end || s.callDepth != 0) {
            if (static_cast<uint32_t>(s.ip) >= count) instructionOutOfRange();
            if (traces != nullptr) {
                const Trace* t = traces[s.ip];
                if (t == nullptr) {
                    code[s.ip]->execute(s);
                } else {
                    // An untried index is marked warm and interpreted once, so compiling is first
                    // attempted on the second visit. If that gives no trace, or runTrace returns
                    // false, the plain instruction runs.
                    if (t == TraceCache::untried()) {
                        traces[s.ip] = TraceCache::warm();
                        t = nullptr;
                    } else if (t == TraceCache::warm()) {
                        t = compileTrace(s, s.ip);
                    }
                    if (t == nullptr || !runTrace(s, *t)) code[s.ip]->execute(s);
                }
            } else {
                code[s.ip]->execute(s);
            }
            // This follows a completed trace as well, so runTrace must leave ip one below the next
            // instruction.
            ++s.ip;
            if (s.usedMemory > s.maxMemory) collectChunks(s);
            if (s.pauseRequested | s.exitRequested) {
                // Pause goes first: running stays true so that the next call resumes, and an exit
                // requested at the same time stays pending until then.
                if (s.pauseRequested) {
                    s.pauseRequested = false;
                    return;
                }
                s.exitRequested = false;
                exitToMainEnd(s);
            }
        }
        endRun(s);
    });
}

bool runSlice(RuntimeState& s, uint32_t budgetMs) {
    return guardedRun(s, [&]() -> bool {
        startIfIdle(s);
        const int32_t end = s.mainFunction->end;
        // A pause on Main's last instruction leaves ip at end; stepping from here would run past
        // Main.
        if (s.ip == end && s.callDepth == 0) {
            endRun(s);
            return false;
        }
        const uint32_t start = platform::tickCount();
        for (;;) {
            step(s);
            if (s.usedMemory > s.maxMemory) collectChunks(s);
            if (s.pauseRequested) {
                s.pauseRequested = false;
                return true;
            }
            if (s.exitRequested) {
                s.exitRequested = false;
                s.running = false;
                exitToMainEnd(s);
                step(s);
                s.stack->top = 0;
                collectChunks(s);
                reclaimIfGrown(s);
                return false;
            }
            const uint32_t now = platform::tickCount();
            if (s.ip == end && s.callDepth == 0) {
                endRun(s);
                return false;
            }
            // The unsigned difference holds across a wrap of the tick count: from 4294967290 to 10
            // is 16. As the check follows the step, a budget of 0 still runs one instruction.
            if (static_cast<uint32_t>(now - start) >= budgetMs) return true;
        }
    });
}

void runFunction(RuntimeState& s, const std::string& name) {
    guardedRun(s, [&] {
        if (!s.callInstruction) s.callInstruction = InstructionRegistry::instance().createInstruction("Call");
        Instruction& call = *s.callInstruction;
        if (!s.stack) stackOutOfRange();
        RuntimeStack& st = *s.stack;

        // A call made while another host call runs (from a host function)
        // keeps the outer call's bookkeeping aside.
        const int32_t outerReturnIp = s.callReturnIp;
        const int32_t outerBase = s.hostCallBase;
        const int32_t outerFramePointer = s.hostCallFramePointer;
        FunctionInfo* const outerFunction = s.hostCallFunction;
        const int32_t outerDepth = s.hostCallDepth;
        const bool resuming = s.hostCallPaused;

        if (resuming) {
            s.hostCallPaused = false;
        } else {
            // The Name operand of the last call is kept while the same
            // function is called again.
            if (call.operandCount() != 1 || !call.prepared() || name != call.operand(0).text) {
                call.clearOperands();
                call.appendNameOperand(name);
                call.prepare();
                call.bind(s);
            }
            FunctionInfo* f = static_cast<CallInstruction&>(call).target;
            if (f != nullptr && !s.running) {
                // An idle state: the frame goes above the globals, taking the
                // arguments the host pushed along.
                const int32_t p = std::max(f->paramCount, 0);
                // With 10 globals and top 2, two arguments move from cells 0 and 1 to 10 and 11,
                // and top becomes 12. The detour over callScratch matters when the ranges overlap:
                // at top 11 the source is cells 9 and 10, and copying directly would overwrite
                // cell 10 before it was read.
                if (st.top >= p && st.top - p < s.globalCount) {
                    if (int64_t{s.globalCount} + p > st.size) stackOutOfRange();
                    if (s.callScratch.size() < static_cast<size_t>(p)) s.callScratch.resize(static_cast<size_t>(p));
                    for (int32_t k = 0; k < p; ++k) s.callScratch[static_cast<size_t>(k)] = st.cells[st.top - p + k];
                    for (int32_t k = 0; k < p; ++k) st.cells[s.globalCount + k] = s.callScratch[static_cast<size_t>(k)];
                    st.top = s.globalCount + p;
                }
            }
            s.callReturnIp = s.ip;
            // The base is the first argument's cell, so abandoning the call drops its arguments
            // along with the frame.
            s.hostCallBase = f != nullptr ? st.top - std::max(f->paramCount, 0) : st.top;
            s.hostCallFramePointer = s.framePointer;
            s.hostCallFunction = s.currentFunction;
            s.hostCallDepth = s.callDepth;
            call.execute(s);
            ++s.ip;
        }

        // The call ends when its own Ret has run: the call depth is back.
        while (s.callDepth > s.hostCallDepth) {
            step(s);
            if (s.pauseRequested) {
                s.pauseRequested = false;
                s.hostCallPaused = true;
                return;
            }
            if (s.exitRequested) {
                // The call is abandoned: its frames go, the caller's state
                // comes back.
                s.exitRequested = false;
                if (s.hostCallBase >= 0 && s.hostCallBase < st.top) st.top = s.hostCallBase;
                s.framePointer = s.hostCallFramePointer;
                s.currentFunction = s.hostCallFunction;
                s.callDepth = s.hostCallDepth;
            }
            if (s.usedMemory > s.maxMemory) collectChunks(s);
        }
        collectChunks(s);
        s.ip = s.callReturnIp;
        // After a resume the outer values read above are this call's own, saved before the pause.
        // Restoring them would make the call look unfinished, so callReturnIp goes to -1.
        if (resuming) {
            s.callReturnIp = -1;
        } else {
            s.callReturnIp = outerReturnIp;
            s.hostCallBase = outerBase;
            s.hostCallFramePointer = outerFramePointer;
            s.hostCallFunction = outerFunction;
            s.hostCallDepth = outerDepth;
        }
        // The stack may be emptied only when no run and no outer host call is left, since their
        // frames lie on it.
        if (!s.running && s.callReturnIp == -1) {
            st.top = 0;
            reclaimIfGrown(s);
        }
    });
}

} // namespace GADRY_SCRIPT
