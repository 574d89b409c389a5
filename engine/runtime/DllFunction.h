// Functions of shared libraries that a program declares with __importdll and
// __importdllfunction, and the process-wide table of loaded libraries.
//
// A DllFunction is made by the assembler's __importdllfunction directive (or
// by the program-file loader), shared between the assembler's table and the
// runtime state's dllFunctions, bound to an address before each run that
// starts from the beginning, and called by CallDll.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace GADRY_SCRIPT {

// Type codes of results and arguments. "ptr" and "str" share the code of
// "int"; what tells them apart is the declared type name (argument slots keep
// it, and for a result the returnsPointer / returnsString flags are set).
// Every name outside the table ("void" included) has code DllVoid.
enum DllTypeCode : int32_t {
    DllVoid = 0,
    DllInt = 1,
    DllChar = 2,
    DllWchar = 3,
    DllDouble = 4,
    DllFloat = 5,
    DllInt64 = 6,
};

inline int32_t dllTypeCode(std::string_view name) {
    if (name == "int" || name == "ptr" || name == "str") return DllInt;
    if (name == "char") return DllChar;
    if (name == "wchar") return DllWchar;
    if (name == "double") return DllDouble;
    if (name == "float") return DllFloat;
    if (name == "int64") return DllInt64;
    return DllVoid;
}

// How many argument slots one call can pass. A declaration with more is
// refused when the function is bound.
constexpr int MaxDllArguments = 32;

// The converted value of one argument for the current call (8 bytes).
union DllArgValue {
    int8_t i8;
    uint16_t u16;
    int32_t i32;
    int64_t i64;
    float f32;
    double f64;
    void* ptr;
    unsigned char bytes[8];
};

// One declared argument. The slot is reused by every call of the function.
struct DllArgument {
    int32_t type = DllVoid;   // type code
    std::string typeName;     // the declared word: "int", "ptr", "str", ...
    DllArgValue value{};

    DllArgument() = default;
    explicit DllArgument(std::string_view name) : type(dllTypeCode(name)), typeName(name) {}
    // True for "ptr" and "str": passed pointer-wide. "int" is 32 bits.
    bool isPointer() const { return typeName == "ptr" || typeName == "str"; }
};

// The prepared foreign call of a bound function (libffi call interface and
// argument types); made at binding, opaque outside the DLL-call code.
struct DllCallInterface;

struct DllFunction {
    void* address = nullptr;   // null until bound
    int32_t resultType = DllVoid;
    bool isCdecl = true;       // false: "__stdcall" (any convention word but "__cdecl")
    std::vector<DllArgument> args;
    bool returnsPointer = false;  // result word "ptr"
    bool returnsString = false;   // result word "str"

    // Sets resultType, returnsPointer and returnsString from a result word.
    void setResultType(std::string_view name) {
        resultType = dllTypeCode(name);
        returnsPointer = name == "ptr";
        returnsString = name == "str";
    }
    void addArgument(std::string_view typeName) { args.emplace_back(typeName); }

    // Made when the function is bound (or on its first call); rebuilt when
    // the argument list or the convention changed since.
    std::shared_ptr<DllCallInterface> callInterface;
};

using DllFunctionTable = std::map<std::string, std::shared_ptr<DllFunction>>;

// Loads every library of dllNames that the process has not loaded yet
// (fatal error "error: load dll '%s' fail!"), then binds every function of
// functions, in name order, to the first loaded library (in name order) that
// exports it (fatal error "error: can't find function '%s' in dll"). The
// program-file loader calls this with the lists it read; a run's preparation
// goes through bindDllFunctions(RuntimeState&).
void loadAndBindDlls(const std::vector<std::string>& dllNames, const DllFunctionTable& functions);

// The handle of a library loaded under this declared name, or null.
void* loadedDll(const std::string& name);

} // namespace GADRY_SCRIPT
