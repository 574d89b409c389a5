// Building runtime states by hand, for tests: functions, instructions with
// their operand records, strings and declared chunks, without the assembler.
//
//   TestProgram p(/*globals*/ 8);
//   p.beginFunction("Main", 0, 2);
//   p.emit("Mov", rec::var(-1) + rec::lit(5));
//   p.emit("Ret", rec::lit(0));
//   p.endFunction();
//   RuntimeState& s = p.finish();   // bound, stack made; gadry_execute(&s)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assembler/Instruction.h"
#include "runtime/DataChunk.h"
#include "TestCommon.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

using Records = std::vector<Value>;

inline Records operator+(Records a, const Records& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Operand records as the assembler writes them.
namespace rec {
inline Value make(uint32_t kind) {
    Value v;
    v.kind = kind;
    return v;
}
inline Records lit(int32_t n) { return {Value::makeInt(n)}; }
inline Records litf(float f) { return {Value::makeFloat(f)}; }
inline Records lits(int32_t stringIndex) { return {Value::makeString(stringIndex)}; }
inline Records var(int32_t offset) {
    Value v = make(ValueKind::Var);
    v.offset = offset;
    return {v};
}
// a[k]
inline Records arr(int32_t offset, int32_t k) {
    Value b = make(ValueKind::Array | ValueKind::Var);
    b.offset = offset;
    Value i = make(ValueKind::Index);
    i.intValue = k;
    return {b, i};
}
// a[i], i the scalar at indexOffset
inline Records arrVar(int32_t offset, int32_t indexOffset) {
    Value b = make(ValueKind::Array | ValueKind::Var);
    b.offset = offset;
    Value i = make(ValueKind::Index | ValueKind::Var);
    i.offset = indexOffset;
    return {b, i};
}
// DataChunk(n)[element]
inline Records chunk(int32_t n, const Records& element) {
    Value h = make(ValueKind::DataChunk | ValueKind::Int);
    h.intValue = n;
    return Records{h} + element;
}
// DataChunk(h)[element], h a scalar variable
inline Records chunkVar(int32_t handleOffset, const Records& element) {
    Value h = make(ValueKind::DataChunk | ValueKind::Var);
    h.offset = handleOffset;
    return Records{h} + element;
}
// DataChunk(a[k])[element]
inline Records chunkArr(int32_t offset, int32_t k, const Records& element) {
    Records r = arr(offset, k);
    r[1].kind |= ValueKind::DataChunk;
    return r + element;
}
// DataChunk(CurDataIndex)[element]
inline Records chunkCur(const Records& element) {
    return Records{make(ValueKind::DataChunk | ValueKind::CurDataIndex)} + element;
}
inline Records userData(int32_t n) { return {Value::makeUserData(n)}; }
inline Records retval() { return {make(ValueKind::RetVal)}; }
inline Records label(int32_t target) {
    Value v = make(ValueKind::Label);
    v.intValue = target;
    return {v};
}
// The text must outlive the emit call only (it is copied).
inline Records name(const char* text) {
    Value v = make(ValueKind::Name);
    v.text = text;
    return {v};
}
} // namespace rec

class TestProgram {
public:
    explicit TestProgram(int32_t globals = 0, int32_t stackSize = 200) : state_(std::make_unique<RuntimeState>()) {
        state_->globalCount = globals;
        state_->stackSize = stackSize;
    }

    RuntimeState& state() { return *state_; }
    // Gives up ownership (for EngineRegistry::registerState).
    std::unique_ptr<RuntimeState> release() { return std::move(state_); }

    // A function whose code starts at the next emitted instruction.
    FunctionInfo& beginFunction(const std::string& name, int32_t params, int32_t locals) {
        auto f = std::make_shared<FunctionInfo>();
        f->entry = state_->codeCount();
        f->paramCount = params;
        f->localCount = locals;
        f->frameSize = params + locals;
        state_->functions[name] = f;
        current_ = f.get();
        return *f;
    }
    void endFunction() {
        if (current_) current_->end = state_->codeCount();
        current_ = nullptr;
    }

    // Appends an instruction; returns its index.
    int32_t emit(const char* mnemonic, const Records& records = {}) {
        auto ins = InstructionRegistry::instance().createInstruction(mnemonic);
        if (!ins) fatalError("test program: no mnemonic '%s'", mnemonic);
        for (const Value& r : records) ins->appendOperand(r);
        ins->prepare();
        state_->appendInstruction(std::move(ins));
        return state_->codeCount() - 1;
    }
    int32_t next() const { return state_->codeCount(); }
    Instruction& at(int32_t i) { return *state_->code[static_cast<size_t>(i)]; }

    int32_t str(const std::string& text) { return state_->strings.intern(text); }

    // A declared chunk prototype, as NewData makes it.
    DataChunk& declareChunk(int32_t number, int32_t elementCount, int32_t elementBytes, const std::string& freeName) {
        auto c = std::make_unique<DataChunk>();
        c->elementCount = elementCount;
        c->elementBytes = elementBytes;
        c->size = static_cast<uint32_t>(elementCount * elementBytes);
        if (c->size == 0) c->size = CellBytes;
        c->index = number;
        c->name = freeName;
        c->callsFreeFunction = freeName != "Null";
        c->declared = true;
        DataChunk& ref = *c;
        state_->chunks.place(number, std::move(c));
        return ref;
    }

    // Makes the stack and binds the code.
    RuntimeState& finish() {
        state_->makeStack();
        state_->bindCode();
        return *state_;
    }

private:
    std::unique_ptr<RuntimeState> state_;
    FunctionInfo* current_ = nullptr;
};

using testcommon::fatalOf;

} // namespace GADRY_SCRIPT
