// The foreign-call side of DLL functions: preparing a libffi call interface
// for a declared function and calling it with its converted argument slots.
// CallDll converts the script's values into the slots and the raw result
// back into a value; this layer knows nothing of runtime states.
#pragma once

#include <cstdint>
#include <string>

#include <ffi.h>

#include "runtime/DllFunction.h"

namespace GADRY_SCRIPT {

struct DllCallInterface {
    ffi_cif cif{};
    ffi_type* argTypes[MaxDllArguments] = {};
    ffi_type* resultType = nullptr;
    size_t argCount = 0;
    bool isCdecl = true;
    int32_t resultCode = DllVoid;
    bool resultIsPointer = false;
};

// The raw machine result of a call.
union DllResult {
    ffi_arg word;      // integer results up to the register width, widened
    int64_t i64;
    double f64;
    float f32;
    void* ptr;
    unsigned char bytes[16];
};

// Builds (or rebuilds, when the declaration changed) f.callInterface. A
// function with more than MaxDllArguments slots is the fatal error
// "error: dll function '%s' has %d arguments, a call passes at most %d".
void prepareDllCall(const std::string& name, DllFunction& f);

// Calls f.address with the values now in its argument slots. An argument
// slot declared "void" is the fatal error "error: cannot pass void as an
// argument". f must be bound.
DllResult invokeDll(const std::string& name, DllFunction& f);

} // namespace GADRY_SCRIPT
