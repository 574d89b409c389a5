// The frame work of Call and Ret (internal), shared by the instructions and
// the traces that run through calls.
//
// A call of f with p parameters and l locals, made with the stack top at T:
//   - the p arguments (cells T-p .. T-1) move, last pushed lowest, to the
//     cells above the locals (base+l .. base+l+p-1, base = T-p);
//   - the return-information cell at base+l+p gets kind Null, intValue the
//     return ip, text and stringIndex the caller's name and id, offset the
//     caller's frame pointer (its float and chunk fields stay as they were);
//   - the temporaries and the locals get kind Null (their other fields stay);
//   - the frame pointer becomes base+l+p+1, the top too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

// True when a call of f fits the stack as it is now.
inline bool callFits(const RuntimeState& s, const FunctionInfo& f) {
    const RuntimeStack& st = *s.stack;
    const int32_t p = f.paramCount;
    const int32_t l = f.localCount;
    if (p < 0 || l < 0 || st.top < p) return false;
    return int64_t{st.top} + l + 1 <= st.size;
}

// Two arguments' cells swapping their values (each keeps the fields its new
// value's kind does not use); out of line, for the kinds other than
// integers.
[[gnu::noinline]] inline void swapArguments(Value& x, Value& y) {
    const Value a = x;
    const Value b = y;
    copyValue(x, b);
    copyValue(y, a);
}

// Makes the call of f (callFits(s, f) holds) on st, the state's stack; s.ip
// is the Call's index. (makeCallFrame is the same work inlined where it is
// used.) RefPairs: a pair of an integer and an object reference (a method's
// object and an integer argument) swaps without the general copy too.
// AboveTemporaries: the arguments lie above the temporaries (so the stack
// holds them all). FromBody: made from a trace's body, so the caller is a
// function (the body's) and the program has all seven temporaries. IpLeft:
// the Call is at callIp and s.ip is left as it is (the caller writes it
// wherever the run goes on from the callee's entry).
template <bool RefPairs = false, bool AboveTemporaries = false, bool FromBody = false, bool IpLeft = false>
[[gnu::always_inline]] inline void makeCallFrame(RuntimeState& s, RuntimeStack& st, FunctionInfo& f, int32_t callIp = 0) {
    Value* const cells = st.cells;
    const int32_t p = f.paramCount;
    const int32_t l = f.localCount;
    const int32_t base = st.top - p;
    FunctionInfo* const caller = s.currentFunction;

    s.currentFunction = &f;
    f.frameBase = base;
    if (l == 0) {
        // In place: the cells swap their values pairwise (each keeps the
        // fields its new value's kind does not use).
        int32_t i = base, j = base + p - 1;
        for (; i < j; ++i, --j) {
            if (cells[i].kind == ValueKind::Int && cells[j].kind == ValueKind::Int) {
                std::swap(cells[i].intValue, cells[j].intValue);
                continue;
            }
            if constexpr (RefPairs) {
                Value& a = cells[i];
                Value& b = cells[j];
                if (a.kind == ValueKind::DataChunk && b.kind == ValueKind::Int) {
                    const int32_t ref = a.chunkIndex;
                    a.kind = ValueKind::Int;
                    a.intValue = b.intValue;
                    b.kind = ValueKind::DataChunk;
                    b.chunkIndex = ref;
                    continue;
                }
                if (a.kind == ValueKind::Int && b.kind == ValueKind::DataChunk) {
                    const int32_t ref = b.chunkIndex;
                    b.kind = ValueKind::Int;
                    b.intValue = a.intValue;
                    a.kind = ValueKind::DataChunk;
                    a.chunkIndex = ref;
                    continue;
                }
            }
            break;
        }
        // The pairs of other kinds from the first of them on (a loop of its
        // own: the one above makes no call).
        for (; i < j; ++i, --j) swapArguments(cells[i], cells[j]);
    } else if (l >= p) {
        for (int32_t k = 0; k < p; ++k) copyValue(cells[base + l + k], cells[base + p - 1 - k]);
    } else {
        // The ranges overlap: through a copy.
        if (s.callScratch.size() < static_cast<size_t>(p)) s.callScratch.resize(static_cast<size_t>(p));
        Value* scratch = s.callScratch.data();
        for (int32_t k = 0; k < p; ++k) scratch[k] = cells[base + p - 1 - k];
        for (int32_t k = 0; k < p; ++k) copyValue(cells[base + l + k], scratch[k]);
    }
    Value& info = cells[base + l + p];
    info.kind = ValueKind::Null;
    info.intValue = (IpLeft ? callIp : s.ip) + 1;
    info.text = FromBody || caller ? caller->name.c_str() : "";
    info.offset = s.framePointer;
    info.stringIndex = FromBody || caller ? caller->id : -1;
    const int32_t top = base + l + p + 1;
    st.top = top;
    f.frameTop = top;

    // The temporaries are the first seven globals; a program with fewer
    // globals keeps its other cells.
    if ((FromBody || s.globalCount >= TemporaryCells) && (AboveTemporaries || st.size >= TemporaryCells)) {
        static_assert(TemporaryCells == 7, "the temporaries written out one by one");
        cells[0].kind = cells[1].kind = cells[2].kind = cells[3].kind = ValueKind::Null;
        cells[4].kind = cells[5].kind = cells[6].kind = ValueKind::Null;
    } else {
        const int32_t temps = std::min({TemporaryCells, s.globalCount, st.size});
        for (int32_t i = 0; i < temps; ++i) cells[i].kind = ValueKind::Null;
    }
    for (int32_t i = 0; i < l; ++i) cells[base + i].kind = ValueKind::Null;

    s.framePointer = top;
    if constexpr (!IpLeft) s.ip = f.entry - 1;
    ++s.callDepth;
}

inline void pushCallFrame(RuntimeState& s, FunctionInfo& f) { makeCallFrame(s, *s.stack, f); }

// Releases the references f's reference map holds and empties it.
void releaseFunctionRefs(RuntimeState& s, FunctionInfo& f);

// The rest of a return from f (the function running at call depth > 0) once
// the frame pointer is the caller's again and the return value is in
// s.retVal (counted): f's references are released, its frame (below fp, the
// frame pointer it ran with) dropped, the caller and ip come back from the
// return information.
// (st: the state's stack.)
[[gnu::always_inline]] inline void popCallFrame(RuntimeState& s, RuntimeStack& st, FunctionInfo* f, int32_t fp, int32_t retIp, int32_t callerId) {
    if (f != nullptr && !f->refMap.empty()) releaseFunctionRefs(s, *f);
    const int32_t frameSize = f != nullptr ? f->frameSize : 0;
    int32_t base = fp - 1 - frameSize;
    if (base < 0) base = 0;
    if (base < st.top) st.top = base;
    FunctionInfo* caller = nullptr;
    if (callerId >= 0 && static_cast<size_t>(callerId) < s.functionList.size())
        caller = s.functionList[static_cast<size_t>(callerId)];
    s.currentFunction = caller;
    --s.callDepth;
    s.ip = retIp - 1;
}

[[gnu::always_inline]] inline void popCallFrame(RuntimeState& s, FunctionInfo* f, int32_t fp, int32_t retIp, int32_t callerId) {
    popCallFrame(s, *s.stack, f, fp, retIp, callerId);
}

} // namespace GADRY_SCRIPT
