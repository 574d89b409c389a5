// Host access to a loaded program: calling one script function with
// arguments the host pushed, reading and writing global variables by name,
// and the memory threshold that triggers chunk collection.
#include <cstring>
#include <memory>
#include <string>

#include "gadryScript.h"
#include "runtime/DataChunk.h"
#include "runtime/Fatal.h"
#include "runtime/Run.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

RuntimeState& stateOf(RuntimeState* state) {
    if (state == nullptr) fatalError("error: can't find this runtimestate object,you can't create it outside");
    return *state;
}

// Runs the compiled copy callName of the script function name. On an idle
// state the driver builds the call's frame above the global cells (the push
// entry points leave the arguments there), so a call never overwrites them.
void callScriptFunction(RuntimeState& state, const char* name, const std::string& callName) {
    if (state.functions.find(callName) == state.functions.end())
        fatalError("error: function '%s' did not exit", name);
    if (!state.running) prepareRun(state);
    runFunction(state, callName);
}

// Words of a kind list that stand for a plain value.
bool isPlainKindWord(const char* word) {
    static const char* const words[] = {"int", "float", "double", "int64", "char", "wchar", "ptr", "str", "void"};
    for (const char* w : words)
        if (std::strcmp(word, w) == 0) return true;
    return false;
}

// The stack cell of a global variable. Locals and parameters (negative
// offsets, under their scoped keys) are not globals and are refused like an
// absent name.
Value& globalCell(RuntimeState& state, const char* name) {
    auto it = state.variables.find(orEmpty(name));
    if (it == state.variables.end() || it->second->offset < 0)
        fatalError("error: ident '%s' did not exit", orEmpty(name));
    const int32_t offset = it->second->offset;
    if (!state.stack || offset >= state.stack->size) fatalError("error: index out of range!");
    return state.stack->cells[offset];
}

void makeChunkReference(Value& cell, int32_t chunk) {
    cell.kind = ValueKind::DataChunk;
    cell.chunkIndex = chunk;
    cell.intValue = -1;
}

} // namespace

void GADRY_CDECL gadry_callFunc(RuntimeState* state, const char* name, int count) {
    guardedEntry([&] {
        RuntimeState& s = stateOf(state);
        std::string callName = orEmpty(name);
        for (int i = 1; i < count; ++i) callName += "Var_";
        callName += "Var";
        callScriptFunction(s, orEmpty(name), callName);
    });
}

void GADRY_CDECL gadry_callFunc(RuntimeState* state, const char* name, char** kinds, int count) {
    guardedEntry([&] {
        RuntimeState& s = stateOf(state);
        std::string callName = orEmpty(name);
        if (count > 0 && kinds == nullptr) fatalError("error: function '%s' did not exit", orEmpty(name));
        for (int i = 0; i < count; ++i) {
            const char* kind = orEmpty(kinds[i]);
            if (i > 0) callName += "_";
            callName += isPlainKindWord(kind) ? "Var" : kind;
        }
        callScriptFunction(s, orEmpty(name), callName);
    });
}

int GADRY_CDECL gadry_getGlobalIdentValAsInt(RuntimeState* state, const char* name) {
    return guardedEntry(0, [&] { return globalCell(stateOf(state), name).intValue; });
}

float GADRY_CDECL gadry_getGlobalIdentValAsFloat(RuntimeState* state, const char* name) {
    return guardedEntry(0.0f, [&] { return globalCell(stateOf(state), name).floatValue; });
}

const char* GADRY_CDECL gadry_getGlobalIdentValAsString(RuntimeState* state, const char* name) {
    return guardedEntry(static_cast<const char*>(nullptr), [&]() -> const char* {
        RuntimeState& s = stateOf(state);
        const Value& cell = globalCell(s, name);
        // A cell whose string index designates no entry has no text.
        if (!s.strings.valid(cell.stringIndex)) return nullptr;
        return s.strings[cell.stringIndex].c_str();
    });
}

void* GADRY_CDECL gadry_getGlobalIdentValAsUserData(RuntimeState* state, const char* name) {
    return guardedEntry(static_cast<void*>(nullptr), [&]() -> void* {
        RuntimeState& s = stateOf(state);
        const Value& cell = globalCell(s, name);
        // A chunk index that designates no chunk of the table has no data.
        if (cell.chunkIndex < 0 || cell.chunkIndex >= s.chunks.count()) return nullptr;
        DataChunk* chunk = s.chunks[cell.chunkIndex];
        return chunk != nullptr ? chunk->data : nullptr;
    });
}

void GADRY_CDECL gadry_setGlobalIdentVal(RuntimeState* state, const char* name, int value) {
    guardedEntry([&] {
        Value& cell = globalCell(stateOf(state), name);
        cell.kind = ValueKind::Int;
        cell.intValue = value;
    });
}

void GADRY_CDECL gadry_setGlobalIdentVal(RuntimeState* state, const char* name, float value) {
    guardedEntry([&] {
        Value& cell = globalCell(stateOf(state), name);
        cell.kind = ValueKind::Float;
        cell.floatValue = value;
    });
}

void GADRY_CDECL gadry_setGlobalIdentVal(RuntimeState* state, const char* name, const char* text) {
    guardedEntry([&] {
        RuntimeState& s = stateOf(state);
        Value& cell = globalCell(s, name);
        const int32_t index = s.strings.intern(orEmpty(text));
        cell.kind = ValueKind::String;
        cell.stringIndex = index;
    });
}

void GADRY_CDECL gadry_setGlobalIdentVal(RuntimeState* state, const char* name, void* data, const char* className,
                                         unsigned int size) {
    guardedEntry([&] {
        RuntimeState& s = stateOf(state);
        Value& cell = globalCell(s, name);
        // The same host object set twice shares one chunk.
        if (data != nullptr) {
            for (int32_t i = 0; i < s.chunks.count(); ++i) {
                const DataChunk* c = s.chunks[i];
                if (c != nullptr && c->data == data) {
                    makeChunkReference(cell, i);
                    return;
                }
            }
        }
        if (std::strcmp(orEmpty(className), "Null") == 0) {
            // The chunk only wraps the pointer; the host keeps the memory.
            makeChunkReference(cell, wrapHostPointer(s, data).index);
            return;
        }
        auto chunk = std::make_unique<DataChunk>();
        chunk->size = size;
        allocateChunk(*chunk);
        if (data != nullptr && size > 0) std::memcpy(chunk->data, data, size);
        chunk->name = orEmpty(className);
        s.usedMemory += size;
        makeChunkReference(cell, s.chunks.append(std::move(chunk)).index);
    });
}

void GADRY_CDECL gadry_setMaxMemorySizeUsed(RuntimeState* state, unsigned int bytes) {
    guardedEntry([&] { stateOf(state).maxMemory = bytes; });
}

unsigned int GADRY_CDECL gadry_getMaxMemorySizeUsed(RuntimeState* state) {
    return guardedEntry(0u, [&] { return stateOf(state).maxMemory; });
}

unsigned int GADRY_CDECL gadry_getCurrMemorySizeUsed(RuntimeState* state) {
    return guardedEntry(0u, [&] { return stateOf(state).usedMemory; });
}

} // namespace GADRY_SCRIPT
