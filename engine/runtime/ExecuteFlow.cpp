// Stack, call and object instructions: Push, Pop, Call, Ret, New, Pause,
// Exit, and the hand-over of CallHost / CallDll.
#include <algorithm>

#include "assembler/Instructions.h"
#include "runtime/CallFrame.h"
#include "runtime/Execute.h"
#include "runtime/Fatal.h"
#include "runtime/HostCall.h"

namespace GADRY_SCRIPT {

namespace {

// Push of RetVal or a chunk element (a whole chunk as a reference).
[[gnu::noinline]] void pushPlace(RuntimeState& s, const OperandAccess& a) {
    if (a.form == OperandForm::RetVal) {
        s.stack->push(s.retVal);
        return;
    }
    const ChunkElementRef r = chunkElement(s, a);
    if (r.element == -1) {
        ensureChunkMemory(*r.chunk);
        s.stack->pushChunkRef(r.number);
    } else {
        s.stack->push(chunkCell(*r.chunk, r.element));
    }
}

} // namespace

void PushInstruction::execute(RuntimeState& s) {
    const OperandAccess& a = access_[0];
    // Variables and literals (the compiler's operands) inline, the rest out
    // of line.
    if (a.form == OperandForm::Variable) {
        s.stack->push(varCell(s, a.var));
        return;
    }
    if (a.form == OperandForm::RetVal || a.form == OperandForm::ChunkElement) {
        pushPlace(s, a);
        return;
    }
    s.stack->push(a.literal);
}

namespace {

// Pop in every form: counted chunk references on either side.
[[gnu::noinline]] void popCounted(RuntimeState& s, const OperandAccess& a) {
    Value& d = placeCell(s, a);
    DataChunk* old = nullptr;
    if (d.kind & ValueKind::DataChunk) {
        old = &s.chunks.get(d.chunkIndex);
        releaseReference(s, *old);
    }
    copyValue(d, s.stack->pop());
    if (d.kind & ValueKind::DataChunk) {
        DataChunk& u = s.chunks.get(d.chunkIndex);
        ++u.refCount;
        if (&u != old)
            if (RefMap* m = s.refMapFor(a.local)) m->add(&u);
    }
}

} // namespace

void PopInstruction::execute(RuntimeState& s) {
    const OperandAccess& a = access_[0];
    // Into a variable with no chunk reference on either side (strings,
    // numbers): the copy rule alone. The destination is found first, as in
    // popCounted, so an error is raised as there; nothing changes before.
    if (a.form == OperandForm::Variable) {
        Value& d = varCell(s, a.var);
        if (!(d.kind & ValueKind::DataChunk)) {
            RuntimeStack& st = *s.stack;
            const int32_t j = st.top > 0 ? st.top - 1 : 0;
            const Value& t = st.cells[j];
            if (!(t.kind & ValueKind::DataChunk)) {
                st.top = j;
                copyValue(d, t);
                return;
            }
        }
    }
    popCounted(s, a);
}

void enterFunction(RuntimeState& s, FunctionInfo* f, const char* name) {
    if (f == nullptr) fatalError("runtime error: function '%s' not found", name);
    if (!callFits(s, *f)) stackOutOfRange();
    pushCallFrame(s, *f);
}

void CallInstruction::bind(RuntimeState& s) {
    const char* name = access_[0].literal.text;
    target = s.findFunction(name != nullptr ? name : "");
    bound = true;
}

void CallInstruction::execute(RuntimeState& s) {
    if (!bound) bind(s);
    FunctionInfo* const f = target;
    if (f != nullptr && callFits(s, *f)) {
        pushCallFrame(s, *f);
        return;
    }
    enterFunction(s, f, access_[0].literal.text);
}

void CallHostInstruction::execute(RuntimeState& s) { executeCallHost(s, *this); }
void CallDllInstruction::execute(RuntimeState& s) { executeCallDll(s, *this); }

namespace {

// The return value of Ret: the operand resolved with the restored frame
// pointer; a chunk reference it holds is counted.
inline void takeReturnValue(RuntimeState& s, const OperandAccess& a, Value& v) {
    switch (a.form) {
    case OperandForm::Literal:
        copyValue(v, a.literal);
        return;
    case OperandForm::RetVal:
        copyValue(v, s.retVal);
        break;
    default:
        copyValue(v, placeCell(s, a));
        break;
    }
    if (v.kind & ValueKind::DataChunk) ++s.chunks.get(v.chunkIndex).refCount;
}

} // namespace

void releaseFunctionRefs(RuntimeState& s, FunctionInfo& f) {
    for (const RefMap::Entry& e : f.refMap.entries()) {
        DataChunk& c = *e.chunk;
        c.refCount -= e.count;
        if (c.refCount < 0) c.refCount = 0;
        if (c.refCount <= 0 && c.allocated && !c.queued) {
            c.queued = true;
            s.freeQueue.push_back(&c);
        }
    }
    f.refMap.clear();
}

void RetInstruction::execute(RuntimeState& s) {
    RuntimeStack& st = *s.stack;
    FunctionInfo* f = s.currentFunction;

    if (s.callDepth <= 0) {
        // The end of the top-level Main: it has no return information.
        FunctionInfo* m = s.mainFunction ? s.mainFunction : f;
        if (m == nullptr) fatalError("runtime error: main function not found");
        Value v;
        takeReturnValue(s, access_[0], v);
        queueAllChunks(s);
        m->refMap.clear();
        st.drop(m->frameSize);
        st.drop(s.globalCount);
        copyValue(s.retVal, v);
        s.currentFunction = m;
        s.callDepth = 0;
        s.ip = m->end - 1;
        return;
    }

    // The return-information cell lies just below the frame pointer; cells
    // left above it (a call statement's unused value) do not disturb it.
    const int32_t fp = s.framePointer;
    if (fp - 1 < 0 || fp - 1 >= st.top) stackOutOfRange();
    const Value& info = st.cells[fp - 1];
    const int32_t retIp = info.intValue;
    const int32_t callerId = info.stringIndex;
    s.framePointer = info.offset;

    Value v;
    takeReturnValue(s, access_[0], v);
    copyValue(s.retVal, v);
    popCallFrame(s, f, fp, retIp, callerId);
}

void NewInstruction::execute(RuntimeState& s) {
    const int32_t n = access_[0].literal.intValue;
    DataChunk& p = s.chunks.get(n);
    if (!p.hasMemory()) {
        allocateChunk(p);
        if (p.size != HostPointerSize) s.usedMemory += p.size;
        p.allocated = true;
        s.curDataIndex = n;
        return;
    }
    std::unique_ptr<DataChunk> q = p.cloneRecord();
    // The new record is in no queue, whatever the declared one is.
    q->queued = false;
    allocateChunk(*q);
    q->allocated = true;
    if (q->size != HostPointerSize) s.usedMemory += q->size;
    DataChunk& placed = s.chunks.append(std::move(q));
    s.curDataIndex = placed.index;
}

void PauseInstruction::execute(RuntimeState& s) { s.pauseRequested = true; }
void ExitInstruction::execute(RuntimeState& s) { s.exitRequested = true; }

} // namespace GADRY_SCRIPT
