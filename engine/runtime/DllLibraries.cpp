// The process-wide table of loaded libraries, binding of declared functions
// and the libffi call itself.
#include "runtime/DllCall.h"

#include <cstring>
#include <map>

#include "platform/Platform.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace {

// Libraries loaded by any program of the process, by declared name. A
// library is opened once and stays open until the engine is unloaded.
class LoadedDllTable {
public:
    // As the table is a function-local static, this runs when static objects are destroyed. Each
    // name has one entry, so each handle is given back once.
    ~LoadedDllTable() {
        for (auto& entry : modules_) platform::freeLibrary(entry.second);
        modules_.clear();
    }
    std::map<std::string, void*>& modules() { return modules_; }

private:
    std::map<std::string, void*> modules_;
};

// The table is built on the first call, so static initialisers elsewhere can use it in any order.
LoadedDllTable& loadedDlls() {
    static LoadedDllTable table;
    return table;
}

ffi_type* argumentFfiType(const DllArgument& a) {
    switch (a.type) {
    case DllInt: return a.isPointer() ? &ffi_type_pointer : &ffi_type_sint32;
    case DllChar: return &ffi_type_sint8;
    case DllWchar: return &ffi_type_uint16;
    case DllDouble: return &ffi_type_double;
    case DllFloat: return &ffi_type_float;
    case DllInt64: return &ffi_type_sint64;
    // A placeholder type lets the interface be prepared at load time, so a declaration with a void
    // argument still binds and fails only in invokeDll.
    default: return &ffi_type_sint32;  // "void": refused when the call is made
    }
}

ffi_type* resultFfiType(const DllFunction& f) {
    switch (f.resultType) {
    case DllInt: return (f.returnsPointer || f.returnsString) ? &ffi_type_pointer : &ffi_type_sint32;
    case DllChar: return &ffi_type_sint8;
    case DllWchar: return &ffi_type_uint16;
    case DllDouble: return &ffi_type_double;
    case DllFloat: return &ffi_type_float;
    case DllInt64: return &ffi_type_sint64;
    default: return &ffi_type_void;
    }
}

ffi_abi callAbi(bool isCdecl) {
#if defined(__i386__) || defined(_M_IX86)
    // Only 32-bit x86 tells the two conventions apart: they differ in who pops the arguments, so a
    // wrong choice here would leave the stack pointer off after the call.
    return isCdecl ? FFI_DEFAULT_ABI : FFI_STDCALL;
#else
    // One convention on this platform: "__stdcall" is "__cdecl".
    (void)isCdecl;
    return FFI_DEFAULT_ABI;
#endif
}

bool interfaceMatches(const DllCallInterface& ci, const DllFunction& f) {
    // The counts are compared first, which keeps the loop below inside f.args.
    if (ci.argCount != f.args.size() || ci.isCdecl != f.isCdecl || ci.resultType != resultFfiType(f)) {
        return false;
    }
    for (size_t i = 0; i < ci.argCount; ++i) {
        if (ci.argTypes[i] != argumentFfiType(f.args[i])) return false;
    }
    return true;
}

} // namespace

// A lookup only: a name that was not loaded gives null and nothing is opened.
void* loadedDll(const std::string& name) {
    auto& modules = loadedDlls().modules();
    auto it = modules.find(name);
    return it == modules.end() ? nullptr : it->second;
}

void prepareDllCall(const std::string& name, DllFunction& f) {
    // The interface is cached in the function and rebuilt only when the declaration no longer
    // matches it, so invokeDll can ask for it before every call at little cost.
    if (f.callInterface && interfaceMatches(*f.callInterface, f)) return;
    // Must precede the loop that fills argTypes; the same limit sizes the values array in
    // invokeDll.
    if (f.args.size() > static_cast<size_t>(MaxDllArguments)) {
        fatalError("error: dll function '%s' has %d arguments, a call passes at most %d", name.c_str(),
                   static_cast<int>(f.args.size()), MaxDllArguments);
    }
    // libffi keeps the argTypes pointer inside the cif instead of copying the array. Both live in
    // one heap object, so moving the shared pointer into f leaves that address valid.
    auto ci = std::make_shared<DllCallInterface>();
    ci->argCount = f.args.size();
    ci->isCdecl = f.isCdecl;
    for (size_t i = 0; i < ci->argCount; ++i) ci->argTypes[i] = argumentFfiType(f.args[i]);
    ci->resultType = resultFfiType(f);
    ci->resultCode = f.resultType;
    ci->resultIsPointer = f.returnsPointer || f.returnsString;
    if (ffi_prep_cif(&ci->cif, callAbi(f.isCdecl), static_cast<unsigned>(ci->argCount), ci->resultType,
                     ci->argTypes) != FFI_OK) {
        fatalError("error: dll function '%s' can't be called with its declared arguments", name.c_str());
    }
    // Stored only after libffi has accepted it, so f does not end up with a half-built interface.
    f.callInterface = std::move(ci);
}

DllResult invokeDll(const std::string& name, DllFunction& f) {
    prepareDllCall(name, f);
    DllCallInterface& ci = *f.callInterface;
    void* values[MaxDllArguments];
    for (size_t i = 0; i < ci.argCount; ++i) {
        if (f.args[i].type == DllVoid) fatalError("error: cannot pass void as an argument");
        // libffi wants the address of each value, not the value, and reads from it as many bytes
        // as the declared type has.
        values[i] = &f.args[i].value;
    }
    DllResult result;
    // A void function writes no result, so its caller gets zeros.
    std::memset(&result, 0, sizeof result);
    ffi_call(&ci.cif, reinterpret_cast<void (*)()>(f.address), &result, ci.argCount ? values : nullptr);
    return result;
}

void loadAndBindDlls(const std::vector<std::string>& dllNames, const DllFunctionTable& functions) {
    auto& modules = loadedDlls().modules();
    for (const std::string& dll : dllNames) {
        // Opening a name again would overwrite nothing but would leave a second handle that the
        // table does not release.
        if (modules.count(dll) != 0) continue;
        void* module = platform::openLibrary(dll.c_str());
        if (module == nullptr) fatalError("error: load dll '%s' fail!", dll.c_str());
        modules.emplace(dll, module);
    }
    for (const auto& entry : functions) {
        DllFunction& f = *entry.second;
        void* address = nullptr;
        // The search covers every library in the table, not just dllNames, and goes in name order.
        // If "a" and "b" both export the symbol, the one in "a" is bound.
        for (const auto& module : modules) {
            address = platform::findSymbol(module.second, entry.first.c_str());
            if (address != nullptr) break;
        }
        if (address == nullptr) fatalError("error: can't find function '%s' in dll", entry.first.c_str());
        f.address = address;
        prepareDllCall(entry.first, f);
    }
}

} // namespace GADRY_SCRIPT
