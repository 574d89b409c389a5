// CallHost and CallDll, and the binding of DLL functions before a run.
#include "runtime/HostCall.h"

#include <cstring>

#include "assembler/Instructions.h"
#include "runtime/DataChunk.h"
#include "runtime/DllBinding.h"
#include "runtime/DllCall.h"
#include "runtime/DllFunction.h"
#include "runtime/Fatal.h"
#include "runtime/HostFunction.h"
#include "runtime/HostInterface.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

// ---- CallHost -----------------------------------------------------------------

namespace {

// The record of the instruction's host function, looked up by name when the
// instruction has none cached or the state's table changed since.
[[gnu::noinline]] HostFunction& lookupHostFunction(RuntimeState& state, CallHostInstruction& instruction) {
    const char* name = instruction.operand(0).text;
    auto it = state.hostFunctions.find(name != nullptr ? name : "");
    if (it == state.hostFunctions.end() || !it->second) {
        fatalError("runtime error: can't find the host func '%s',forget registered?", name != nullptr ? name : "");
    }
    instruction.boundTarget = it->second.get();
    instruction.boundVersion = state.hostFunctionsVersion;
    return *it->second;
}

} // namespace

void executeCallHost(RuntimeState& state, Instruction& callHost) {
    CallHostInstruction& instruction = static_cast<CallHostInstruction&>(callHost);
    // The cache is the record itself: the table holds it for as long as the
    // version stays the same, and any change of the table (a replaced
    // function among them) changes the version.
    HostFunction* f = static_cast<HostFunction*>(instruction.boundTarget);
    if (f == nullptr || instruction.boundVersion != state.hostFunctionsVersion) [[unlikely]]
        f = &lookupHostFunction(state, instruction);
    // callHostFunction, in place.
    const GadryHostFunction callback = f->callback;
    if (!f->boundUserData.empty()) [[unlikely]] {
        callHostFunction(state, *f);
        return;
    }
    if (callback != nullptr) callback(&state);
}

// ---- CallDll ------------------------------------------------------------------

namespace {

// A pointer-wide value for an "int", "ptr" or "str" slot.
void* pointerArgument(RuntimeState& state, const Value& v) {
    switch (v.kind) {
    case ValueKind::Int:
    case ValueKind::Float:
        return reinterpret_cast<void*>(static_cast<intptr_t>(v.intValue));
    case ValueKind::DataChunk:
        return state.chunks.get(v.chunkIndex).data;
    case ValueKind::String:
        return const_cast<char*>(state.strings.c_str(v.stringIndex));
    default:
        return reinterpret_cast<void*>(static_cast<intptr_t>(v.intValue));
    }
}

// Whole-number value of a cell for the "char", "wchar" and "int64" slots:
// Int as it is, Float truncated towards zero; other cells pass 0.
int64_t wholeArgument(const Value& v) {
    if (v.kind == ValueKind::Int) return v.intValue;
    if (v.kind == ValueKind::Float) return truncateFloat<int64_t>(v.floatValue);
    return 0;
}

double realArgument(const Value& v) {
    if (v.kind == ValueKind::Int) return static_cast<double>(v.intValue);
    if (v.kind == ValueKind::Float) return static_cast<double>(v.floatValue);
    return 0.0;
}

void convertArgument(RuntimeState& state, DllArgument& slot, const Value& v) {
    DllArgValue& out = slot.value;
    switch (slot.type) {
    case DllInt:
        if (slot.isPointer()) {
            out.ptr = pointerArgument(state, v);
        } else {
            out.i64 = 0;
            out.i32 = static_cast<int32_t>(reinterpret_cast<intptr_t>(pointerArgument(state, v)));
        }
        break;
    case DllChar:
        out.i64 = 0;
        out.i8 = static_cast<int8_t>(static_cast<uint8_t>(wholeArgument(v) & 0xFF));
        break;
    case DllWchar:
        out.i64 = 0;
        out.u16 = static_cast<uint16_t>(wholeArgument(v) & 0xFFFF);
        break;
    case DllDouble:
        out.f64 = realArgument(v);
        break;
    case DllFloat:
        out.i64 = 0;
        out.f32 = static_cast<float>(realArgument(v));
        break;
    case DllInt64:
        out.i64 = wholeArgument(v);
        break;
    default:
        break;  // "void": refused when the arguments are passed
    }
}

DllFunction& lookupDllFunction(RuntimeState& state, CallDllInstruction& instruction) {
    if (instruction.boundTarget != nullptr) return *static_cast<DllFunction*>(instruction.boundTarget);
    const char* name = instruction.operand(0).text;
    auto it = state.dllFunctions.find(name != nullptr ? name : "");
    if (it == state.dllFunctions.end() || !it->second) {
        fatalError("runtime error: can't find the dll func '%s'", name != nullptr ? name : "");
    }
    instruction.boundTarget = it->second.get();
    return *it->second;
}

} // namespace

void executeCallDll(RuntimeState& state, Instruction& callDll) {
    CallDllInstruction& instruction = static_cast<CallDllInstruction&>(callDll);
    DllFunction& f = lookupDllFunction(state, instruction);
    const char* name = instruction.operand(0).text;
    RuntimeStack& stack = *state.stack;
    for (size_t i = f.args.size(); i-- > 0;) convertArgument(state, f.args[i], stack.pop());
    if (f.address == nullptr) fatalError("error: can't find function '%s' in dll", name);

    const DllResult raw = invokeDll(name, f);
    Value r;
    switch (f.resultType) {
    case DllInt:
        if (f.returnsPointer) {
            r = Value::makeChunkRef(wrapHostPointer(state, raw.ptr).index);
        } else if (f.returnsString) {
            const char* text = static_cast<const char*>(raw.ptr);
            r = Value::makeString(state.strings.append(std::string_view(text != nullptr ? text : "")));
        } else {
            r = Value::makeInt(static_cast<int32_t>(raw.word));
        }
        break;
    case DllChar:
        r = Value::makeInt(static_cast<int8_t>(raw.word));
        break;
    case DllWchar:
        r = Value::makeInt(static_cast<uint16_t>(raw.word));
        break;
    case DllDouble:
        r = Value::makeFloat(static_cast<float>(raw.f64));
        break;
    case DllFloat:
        r = Value::makeFloat(raw.f32);
        break;
    case DllInt64:
        // The low 32 bits.
        r = Value::makeInt(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(raw.i64))));
        break;
    default:
        break;  // "void": Null
    }
    copyValue(state.retVal, r);
    if (state.retVal.kind != ValueKind::Null) stack.push(state.retVal);
}

// ---- binding ------------------------------------------------------------------

void bindDllFunctions(RuntimeState& state) { loadAndBindDlls(state.dllNames, state.dllFunctions); }

} // namespace GADRY_SCRIPT
