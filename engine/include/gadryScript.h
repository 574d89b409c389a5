// gadryScript: an embeddable scripting engine.
//
// A host links the shared library gadryScript, registers host functions and
// host classes, then compiles, loads and runs scripts (.gdr), assembly
// listings (.gsm) and compiled program files (.gxe) through the free
// functions of namespace GADRY_SCRIPT declared here.
//
// Errors are fatal by default: the engine prints the message, waits for a key
// and ends the process. A host that wants to survive them installs a handler
// with gadry_setErrorHandler; the failing call then returns to the host (see
// that function). Host code that runs inside a script call (host functions)
// must be exception-safe, because an error unwinds through its frames.
#ifndef GADRY_SCRIPT_H
#define GADRY_SCRIPT_H

#if defined(_WIN32)
#  if defined(GADRY_BUILDING_ENGINE)
#    define GADRY_API __declspec(dllexport)
#  else
#    define GADRY_API __declspec(dllimport)
#  endif
#  define GADRY_CDECL __cdecl
#else
#  define GADRY_API __attribute__((visibility("default")))
#  define GADRY_CDECL
#endif

namespace GADRY_SCRIPT {

// One loaded program: its code, tables, runtime stack, strings and data
// chunks. Hosts only ever hold a pointer to it.
class RuntimeState;

// The kind of a value on the runtime stack (gadry_getValType).
enum GadryValType {
    GADRY_VAL_INT = 0x1,
    GADRY_VAL_FLOAT = 0x2,
    GADRY_VAL_STRING = 0x4,
    GADRY_VAL_DATACHUNK = 0x8,
    GADRY_VAL_USERDATA = 0x10,
    GADRY_VAL_NULL = 0x2000
};

// A host function: takes its arguments off the state's stack with the pop
// functions and hands a result back with gadry_setReturnValue.
typedef void (GADRY_CDECL *GadryHostFunction)(RuntimeState*);

// Called with the formatted message of a fatal error (see gadry_setErrorHandler).
typedef void (GADRY_CDECL *GadryErrorHandler)(const char* message);

// ---- Lifecycle, compiling and loading --------------------------------------
GADRY_API void GADRY_CDECL gadry_initScript();
GADRY_API void GADRY_CDECL gadry_exitScript();
[[noreturn]] GADRY_API void GADRY_CDECL gadry_error(char* text);
[[noreturn]] GADRY_API void GADRY_CDECL gadry_error(const char* text);
GADRY_API void GADRY_CDECL gadry_doFile(const char* path);
GADRY_API void GADRY_CDECL gadry_doString(const char* code);
GADRY_API RuntimeState* GADRY_CDECL gadry_loadScriptFile(const char* path);
GADRY_API RuntimeState* GADRY_CDECL gadry_loadScriptCode(const char* code);
GADRY_API void GADRY_CDECL gadry_destroyRuntimeState(RuntimeState* state);

// ---- Running ---------------------------------------------------------------
// Runs to the end of Main or to a pause.
GADRY_API void GADRY_CDECL gadry_execute(RuntimeState* state);
// Runs for about budgetMs milliseconds; true while the program has more to run.
GADRY_API bool GADRY_CDECL gadry_doExecute(RuntimeState* state, unsigned long budgetMs);
// True while a run of the state has started and not ended (after a pause).
GADRY_API bool GADRY_CDECL gadry_isRunning(RuntimeState* state);

// ---- Host functions and value exchange -------------------------------------
GADRY_API void GADRY_CDECL gadry_registerGlobalHostFunc(GadryHostFunction fn, const char* name,
                                                        const char* className = "");
GADRY_API void GADRY_CDECL gadry_registerHostFunc(RuntimeState* state, GadryHostFunction fn,
                                                  const char* name, const char* className = "");

GADRY_API void GADRY_CDECL gadry_pushIntValue(RuntimeState* state, int value);
GADRY_API void GADRY_CDECL gadry_pushFloatValue(RuntimeState* state, float value);
GADRY_API void GADRY_CDECL gadry_pushString(RuntimeState* state, const char* text);
GADRY_API void GADRY_CDECL gadry_pushData(RuntimeState* state, void* data);

GADRY_API int GADRY_CDECL gadry_popValueAsInt(RuntimeState* state);
GADRY_API float GADRY_CDECL gadry_popValueAsFloat(RuntimeState* state);
GADRY_API const char* GADRY_CDECL gadry_popValueAsString(RuntimeState* state);
GADRY_API void* GADRY_CDECL gadry_popValueAsUserData(RuntimeState* state);

// Kind of stack cell i (i >= 0 from the bottom, i < 0 from the top).
GADRY_API GadryValType GADRY_CDECL gadry_getValType(RuntimeState* state, int i);

GADRY_API void GADRY_CDECL gadry_setReturnValue(RuntimeState* state, int value);
GADRY_API void GADRY_CDECL gadry_setReturnValue(RuntimeState* state, float value);
GADRY_API void GADRY_CDECL gadry_setReturnValue(RuntimeState* state, const char* text);
GADRY_API void GADRY_CDECL gadry_setReturnValue(RuntimeState* state, void* data, const char* className,
                                                unsigned int size);

GADRY_API int GADRY_CDECL gadry_getReturnValueAsInt(RuntimeState* state);
GADRY_API float GADRY_CDECL gadry_getReturnValueAsFloat(RuntimeState* state);
GADRY_API const char* GADRY_CDECL gadry_getReturnValueAsString(RuntimeState* state);
GADRY_API void* GADRY_CDECL gadry_getReturnValueAsUserData(RuntimeState* state);

// ---- Engine user data -------------------------------------------------------
GADRY_API void* GADRY_CDECL gadry_addUserData(unsigned int size);
GADRY_API int GADRY_CDECL gadry_getLastUserDataIndex();
GADRY_API void* GADRY_CDECL gadry_getUserData(int index);
GADRY_API void GADRY_CDECL gadry_clearAddedUserData();

// ---- Host classes -----------------------------------------------------------
GADRY_API void GADRY_CDECL gadry_registerHostClass(const char* name, unsigned int size);
GADRY_API void GADRY_CDECL gadry_addHostMemberFunc(const char* className, const char* memberName,
                                                   const char* resultClass = "");
GADRY_API void GADRY_CDECL gadry_addHostMemberVal(const char* className, const char* memberName,
                                                  const char* resultClass = "");
GADRY_API void GADRY_CDECL gadry_setInheritance(const char* parentName, const char* childName);

// ---- Program files and listings ---------------------------------------------
GADRY_API void GADRY_CDECL gadry_compileAsgxeFile(const char* scriptPath, const char* programPath);
GADRY_API RuntimeState* GADRY_CDECL gadry_loadgxeFile(const char* path);
GADRY_API void GADRY_CDECL gadry_compileAsgsmFile(const char* scriptPath, const char* listingPath);

// ---- Host access to script functions and globals ----------------------------
GADRY_API void GADRY_CDECL gadry_callFunc(RuntimeState* state, const char* name, int count);
GADRY_API void GADRY_CDECL gadry_callFunc(RuntimeState* state, const char* name, char** kinds, int count);

GADRY_API int GADRY_CDECL gadry_getGlobalIdentValAsInt(RuntimeState* state, const char* name);
GADRY_API float GADRY_CDECL gadry_getGlobalIdentValAsFloat(RuntimeState* state, const char* name);
GADRY_API const char* GADRY_CDECL gadry_getGlobalIdentValAsString(RuntimeState* state, const char* name);
GADRY_API void* GADRY_CDECL gadry_getGlobalIdentValAsUserData(RuntimeState* state, const char* name);

GADRY_API void GADRY_CDECL gadry_setGlobalIdentVal(RuntimeState* state, const char* name, int value);
GADRY_API void GADRY_CDECL gadry_setGlobalIdentVal(RuntimeState* state, const char* name, float value);
GADRY_API void GADRY_CDECL gadry_setGlobalIdentVal(RuntimeState* state, const char* name, const char* text);
GADRY_API void GADRY_CDECL gadry_setGlobalIdentVal(RuntimeState* state, const char* name, void* data,
                                                   const char* className, unsigned int size);

GADRY_API void GADRY_CDECL gadry_setMaxMemorySizeUsed(RuntimeState* state, unsigned int bytes);
GADRY_API unsigned int GADRY_CDECL gadry_getMaxMemorySizeUsed(RuntimeState* state);
GADRY_API unsigned int GADRY_CDECL gadry_getCurrMemorySizeUsed(RuntimeState* state);

// ---- Error handling ---------------------------------------------------------
// With a handler set, a fatal error formats its message, calls the handler
// and, when the handler returns, unwinds to the outermost gadryScript call in
// progress, which returns: a null state from the loaders, false from
// gadry_doExecute, nothing from the others. Nothing is printed and nothing
// waits. A state whose run was cut short is left idle and can be run again
// or destroyed. A null handler restores the default (print, wait for a key,
// exit with status 1).
GADRY_API void GADRY_CDECL gadry_setErrorHandler(GadryErrorHandler handler);

} // namespace GADRY_SCRIPT

#endif // GADRY_SCRIPT_H
