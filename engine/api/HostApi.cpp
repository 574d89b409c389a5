// Exported entry points for host functions: registration, pushing and
// popping values, return values and the engine user-data list.
#include <cstring>

#include "gadryScript.h"
#include "runtime/DataChunk.h"
#include "runtime/EngineRegistry.h"
#include "runtime/Fatal.h"
#include "runtime/HostFunction.h"
#include "runtime/HostInterface.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

// A host reads a cell's kind by its outside number.
static_assert(GADRY_VAL_INT == outsideKind(ValueKind::Int) && GADRY_VAL_FLOAT == outsideKind(ValueKind::Float) &&
                  GADRY_VAL_STRING == outsideKind(ValueKind::String) &&
                  GADRY_VAL_DATACHUNK == outsideKind(ValueKind::DataChunk) &&
                  GADRY_VAL_USERDATA == outsideKind(ValueKind::UserData) &&
                  GADRY_VAL_NULL == outsideKind(ValueKind::Null),
              "the host's value types are the outside numbers of the kinds");

namespace {

RuntimeState& checkedState(RuntimeState* state) {
    if (state == nullptr) fatalError("error: can't find this runtimestate object,you can't create it outside");
    return *state;
}

RuntimeStack& stackOf(RuntimeState& state) {
    if (!state.stack) state.makeStack();
    return *state.stack;
}

// The stack to push onto. On an idle state the pushed cells go above the
// global cells (they are the arguments of a host-requested call).
RuntimeStack& pushStackOf(RuntimeState& state) {
    RuntimeStack& stack = stackOf(state);
    ensureGlobalsBelow(state);
    return stack;
}

const char* nonNull(const char* text) { return text != nullptr ? text : ""; }

} // namespace

// ---- registration -----------------------------------------------------------

void GADRY_CDECL gadry_registerGlobalHostFunc(GadryHostFunction fn, const char* name, const char* className) {
    guardedEntry([&] {
        EngineRegistry::instance().globalHostFunctions[nonNull(name)] = makeHostFunction(fn, className);
    });
}

void GADRY_CDECL gadry_registerHostFunc(RuntimeState* state, GadryHostFunction fn, const char* name,
                                        const char* className) {
    guardedEntry([&] {
        RuntimeState& s = checkedState(state);
        s.hostFunctions[nonNull(name)] = makeHostFunction(fn, className);
        s.hostFunctionsChanged();
    });
}

// ---- pushing ----------------------------------------------------------------

namespace {

// The cell a number push writes, when the push cannot fail: the state has
// its stack (the globals already below the top on an idle state, as
// pushStackOf leaves them) and room on it. Null otherwise: the guarded path
// then does the same with its errors.
inline Value* numberPushCell(RuntimeState* state) {
    if (state == nullptr || !state->stack) return nullptr;
    // (It leaves a running state as it is.)
    if (!state->running) ensureGlobalsBelow(*state);
    RuntimeStack& stack = *state->stack;
    if (stack.top >= stack.size) return nullptr;
    return &stack.cells[stack.top++];
}

[[gnu::noinline]] void guardedPushInt(RuntimeState* state, int value) {
    guardedEntry([&] { pushStackOf(checkedState(state)).push(Value::makeInt(value)); });
}
[[gnu::noinline]] void guardedPushFloat(RuntimeState* state, float value) {
    guardedEntry([&] { pushStackOf(checkedState(state)).push(Value::makeFloat(value)); });
}

} // namespace

void GADRY_CDECL gadry_pushIntValue(RuntimeState* state, int value) {
    if (Value* c = numberPushCell(state)) [[likely]] {
        c->kind = ValueKind::Int;
        c->intValue = value;
        return;
    }
    guardedPushInt(state, value);
}

void GADRY_CDECL gadry_pushFloatValue(RuntimeState* state, float value) {
    if (Value* c = numberPushCell(state)) [[likely]] {
        c->kind = ValueKind::Float;
        c->floatValue = value;
        return;
    }
    guardedPushFloat(state, value);
}

void GADRY_CDECL gadry_pushString(RuntimeState* state, const char* text) {
    guardedEntry([&] {
        RuntimeState& s = checkedState(state);
        RuntimeStack& stack = pushStackOf(s);
        stack.push(Value::makeString(s.strings.intern(nonNull(text))));
    });
}

void GADRY_CDECL gadry_pushData(RuntimeState* state, void* data) {
    guardedEntry([&] {
        RuntimeState& s = checkedState(state);
        RuntimeStack& stack = pushStackOf(s);
        if (stack.top >= stack.size) stackOutOfRange();
        DataChunk& c = wrapHostPointer(s, data);
        stack.push(Value::makeChunkRef(c.index));
    });
}

// ---- popping ----------------------------------------------------------------
//
// Popping cannot fail once the state has its stack, so the common case runs
// without the entry guard; a missing state or stack takes the guarded path
// (and its error or stack creation) as before.

namespace {

inline RuntimeStack* readyStack(RuntimeState* state) { return state != nullptr ? state->stack.get() : nullptr; }

// The guarded forms, out of line so that the common case needs no frame.
[[gnu::noinline]] int guardedPopInt(RuntimeState* state) {
    return guardedEntry(0, [&] { return valueAsInt(stackOf(checkedState(state)).pop()); });
}
[[gnu::noinline]] float guardedPopFloat(RuntimeState* state) {
    return guardedEntry(0.0f, [&] { return valueAsFloat(stackOf(checkedState(state)).pop()); });
}
[[gnu::noinline]] GadryValType guardedValType(RuntimeState* state, int i) {
    return guardedEntry(GADRY_VAL_NULL, [&] {
        return static_cast<GadryValType>(outsideKind(stackOf(checkedState(state)).at(i).kind));
    });
}
[[gnu::noinline]] void guardedReturnInt(RuntimeState* state, int value) {
    guardedEntry([&] { returnInt(checkedState(state), value); });
}
[[gnu::noinline]] void guardedReturnFloat(RuntimeState* state, float value) {
    guardedEntry([&] { returnFloat(checkedState(state), value); });
}

} // namespace

int GADRY_CDECL gadry_popValueAsInt(RuntimeState* state) {
    if (RuntimeStack* stack = readyStack(state)) [[likely]] {
        // A cell below the top (the common case) needs no clamp of the top
        // at 0; an empty stack pops as RuntimeStack::pop does (cell 0).
        const int32_t top = stack->top - 1;
        if (top >= 0) [[likely]] {
            stack->top = top;
            const Value& v = stack->cells[top];
            if (v.kind == ValueKind::Int) [[likely]]
                return v.intValue;
            return valueAsInt(v);
        }
        return valueAsInt(stack->pop());
    }
    return guardedPopInt(state);
}

float GADRY_CDECL gadry_popValueAsFloat(RuntimeState* state) {
    if (RuntimeStack* stack = readyStack(state)) [[likely]] {
        const int32_t top = stack->top - 1;
        if (top >= 0) [[likely]] {
            stack->top = top;
            return valueAsFloat(stack->cells[top]);
        }
        return valueAsFloat(stack->pop());
    }
    return guardedPopFloat(state);
}

const char* GADRY_CDECL gadry_popValueAsString(RuntimeState* state) {
    if (RuntimeStack* stack = readyStack(state)) [[likely]]
        return valueAsString(*state, stack->pop());
    return guardedEntry(static_cast<const char*>(nullptr), [&] {
        RuntimeState& s = checkedState(state);
        return valueAsString(s, stackOf(s).pop());
    });
}

void* GADRY_CDECL gadry_popValueAsUserData(RuntimeState* state) {
    return guardedEntry(static_cast<void*>(nullptr), [&] {
        RuntimeState& s = checkedState(state);
        return valueAsUserData(s, stackOf(s).pop());
    });
}

GadryValType GADRY_CDECL gadry_getValType(RuntimeState* state, int i) {
    if (RuntimeStack* stack = readyStack(state)) [[likely]] {
        const int32_t j = i >= 0 ? i : stack->top + i;
        if (j >= 0 && j < stack->top) [[likely]]
            return static_cast<GadryValType>(outsideKind(stack->cells[j].kind));
    }
    return guardedValType(state, i);
}

// ---- return values ----------------------------------------------------------

// A number result: retVal takes the kind and the number (its other fields
// stay), and a copy of it is pushed. With room on the stack nothing can
// fail, so that case runs without the entry guard.
void GADRY_CDECL gadry_setReturnValue(RuntimeState* state, int value) {
    if (RuntimeStack* stack = readyStack(state); stack != nullptr && stack->top < stack->size) [[likely]] {
        Value& r = state->retVal;
        r.kind = ValueKind::Int;
        r.intValue = value;
        Value& c = stack->cells[stack->top++];
        c.kind = ValueKind::Int;
        c.intValue = value;
        return;
    }
    guardedReturnInt(state, value);
}

void GADRY_CDECL gadry_setReturnValue(RuntimeState* state, float value) {
    if (RuntimeStack* stack = readyStack(state); stack != nullptr && stack->top < stack->size) [[likely]] {
        Value& r = state->retVal;
        r.kind = ValueKind::Float;
        r.floatValue = value;
        Value& c = stack->cells[stack->top++];
        c.kind = ValueKind::Float;
        c.floatValue = value;
        return;
    }
    guardedReturnFloat(state, value);
}

void GADRY_CDECL gadry_setReturnValue(RuntimeState* state, const char* text) {
    guardedEntry([&] { returnString(checkedState(state), text); });
}

void GADRY_CDECL gadry_setReturnValue(RuntimeState* state, void* data, const char* className, unsigned int size) {
    guardedEntry([&] { returnObject(checkedState(state), data, className, size); });
}

int GADRY_CDECL gadry_getReturnValueAsInt(RuntimeState* state) {
    return guardedEntry(0, [&] { return checkedState(state).retVal.intValue; });
}

float GADRY_CDECL gadry_getReturnValueAsFloat(RuntimeState* state) {
    return guardedEntry(0.0f, [&] { return checkedState(state).retVal.floatValue; });
}

const char* GADRY_CDECL gadry_getReturnValueAsString(RuntimeState* state) {
    return guardedEntry(static_cast<const char*>(nullptr), [&]() -> const char* {
        RuntimeState& s = checkedState(state);
        int32_t i = s.retVal.stringIndex;
        return s.strings.valid(i) ? s.strings[i].c_str() : nullptr;
    });
}

void* GADRY_CDECL gadry_getReturnValueAsUserData(RuntimeState* state) {
    return guardedEntry(static_cast<void*>(nullptr), [&]() -> void* {
        RuntimeState& s = checkedState(state);
        int32_t i = s.retVal.chunkIndex;
        if (i < 0 || i >= s.chunks.count() || s.chunks[i] == nullptr) return nullptr;
        return s.chunks[i]->data;
    });
}

// ---- engine user data -------------------------------------------------------

void* GADRY_CDECL gadry_addUserData(unsigned int size) {
    return guardedEntry(static_cast<void*>(nullptr), [&] {
        EngineRegistry& registry = EngineRegistry::instance();
        auto chunk = std::make_shared<DataChunk>();
        chunk->size = size == 0 ? CellBytes : size;
        allocateChunk(*chunk);
        chunk->callsFreeFunction = true;
        chunk->index = static_cast<int32_t>(registry.userData.size());
        registry.userData.push_back(chunk);
        registry.addedUserData.push_back(chunk->index);
        return chunk->data;
    });
}

int GADRY_CDECL gadry_getLastUserDataIndex() {
    return guardedEntry(-1, [&] { return static_cast<int>(EngineRegistry::instance().userData.size()) - 1; });
}

void* GADRY_CDECL gadry_getUserData(int index) {
    return guardedEntry(static_cast<void*>(nullptr), [&]() -> void* {
        auto& list = EngineRegistry::instance().userData;
        if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
        return list[static_cast<size_t>(index)]->data;
    });
}

void GADRY_CDECL gadry_clearAddedUserData() {
    guardedEntry([&] { EngineRegistry::instance().addedUserData.clear(); });
}

void GADRY_CDECL gadry_initScript() {
    guardedEntry([&] { registerBuiltIns(); });
}

} // namespace GADRY_SCRIPT
