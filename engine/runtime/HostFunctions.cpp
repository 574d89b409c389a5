// Host functions: records, calls with bound user data, the conversions of
// the pop entry points and the return-value forms.
#include <cstring>

#include "runtime/DataChunk.h"
#include "runtime/EngineRegistry.h"
#include "runtime/Fatal.h"
#include "runtime/HostFunction.h"
#include "runtime/HostInterface.h"
#include "runtime/RuntimeState.h"
#include "runtime/Value.h"

namespace GADRY_SCRIPT {

std::shared_ptr<HostFunction> makeHostFunction(GadryHostFunction fn, const char* className) {
    auto f = std::make_shared<HostFunction>();
    f->callback = fn;
    f->boundUserData = EngineRegistry::instance().addedUserData;
    if (className != nullptr && className[0] != '\0') {
        f->returnsObject = true;
        f->returnClass = className;
    }
    return f;
}

void callHostFunction(RuntimeState& state, HostFunction& function) {
    // The callback is read before the call: the function may replace its own
    // record (and so free it) while it runs, and nothing reads the record
    // afterwards.
    const GadryHostFunction callback = function.callback;
    if (!function.boundUserData.empty()) [[unlikely]] {
        RuntimeStack& stack = *state.stack;
        for (int32_t index : function.boundUserData) stack.push(Value::makeUserData(index));
    }
    if (callback != nullptr) callback(&state);
}

int valueAsInt(const Value& v) {
    if (v.kind == ValueKind::Float) return truncateFloat<int32_t>(v.floatValue);
    return v.intValue;
}

float valueAsFloat(const Value& v) {
    if (v.kind == ValueKind::Int) return static_cast<float>(v.intValue);
    return v.floatValue;
}

const char* valueAsString(RuntimeState& state, const Value& v) {
    if (v.kind != ValueKind::String || !state.strings.valid(v.stringIndex)) return nullptr;
    return state.strings[v.stringIndex].c_str();
}

void* valueAsUserData(RuntimeState& state, const Value& v) {
    if (v.kind == ValueKind::UserData) {
        auto& list = EngineRegistry::instance().userData;
        if (v.chunkIndex < 0 || static_cast<size_t>(v.chunkIndex) >= list.size()) return nullptr;
        return list[static_cast<size_t>(v.chunkIndex)]->data;
    }
    if (v.kind == ValueKind::DataChunk) {
        if (v.chunkIndex < 0 || v.chunkIndex >= state.chunks.count()) return nullptr;
        DataChunk* c = state.chunks[v.chunkIndex];
        return c != nullptr ? c->data : nullptr;
    }
    return nullptr;
}

namespace {

void setAndPush(RuntimeState& state, const Value& v) {
    copyValue(state.retVal, v);
    if (!state.stack) state.makeStack();
    state.stack->push(state.retVal);
}

// The slot for a returned object: the first reusable chunk without memory,
// else a new empty record at the end of the table.
DataChunk& returnedObjectSlot(RuntimeState& state) {
    const int32_t n = state.chunks.count();
    for (int32_t i = 0; i < n; ++i) {
        DataChunk* c = state.chunks[i];
        if (c != nullptr && c->reusable && !c->hasMemory()) return *c;
    }
    return state.chunks.append(std::make_unique<DataChunk>());
}

} // namespace

void returnInt(RuntimeState& state, int value) { setAndPush(state, Value::makeInt(value)); }

void returnFloat(RuntimeState& state, float value) { setAndPush(state, Value::makeFloat(value)); }

void returnString(RuntimeState& state, const char* text) {
    setAndPush(state, Value::makeString(state.strings.intern(text != nullptr ? text : "")));
}

void returnObject(RuntimeState& state, void* data, const char* className, unsigned int size) {
    if (!state.stack) state.makeStack();
    // Fail before the chunk table changes when the result cannot be pushed.
    if (state.stack->top >= state.stack->size) stackOutOfRange();
    const std::string cls = className != nullptr ? className : "";
    DataChunk& c = returnedObjectSlot(state);
    const int32_t position = c.index;
    // A reused slot keeps its record (free queue and reference maps may
    // still name it); only its fields start afresh.
    c.size = 0;
    c.elementBytes = 0;
    c.elementCount = 0;
    c.refCount = 0;
    c.allocated = false;
    c.declared = false;
    c.callsFreeFunction = false;
    c.queued = false;
    c.reusable = false;
    c.name.clear();
    if (cls == "Null") {
        // The host keeps the object; the chunk only points at it.
        c.data = data;
        c.cells = static_cast<Value*>(data);
        c.size = HostPointerSize;
        c.callsFreeFunction = true;
        c.storage = DataChunk::Storage::Host;
        c.cellCount_ = 0;
    } else {
        c.size = size;
        allocateChunk(c);
        if (size > 0 && data != nullptr) std::memcpy(c.data, data, size);
        c.name = cls;
        c.reusable = true;
        // A copy of the host's bytes: collection frees it without calling
        // any host function (the class name is not a free function).
        c.callsFreeFunction = false;
        state.usedMemory += size;
    }
    c.index = position;
    setAndPush(state, Value::makeChunkRef(position));
}

} // namespace GADRY_SCRIPT
