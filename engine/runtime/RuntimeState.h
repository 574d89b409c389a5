// One loaded program with everything it needs to run: instruction objects,
// function / variable / DLL tables, string table, memory and the registers of
// the virtual machine.
//
// Who fills what:
//   - EngineRegistry::createState() (or a plain constructor for the
//     unregistered states of the compile-and-run entry points) makes it empty.
//   - link(assembler, state) or the program-file loader fills globalCount,
//     stackSize, functions, dllNames, dllFunctions, chunks (ChunkTable::place),
//     variables, code (appendInstruction), strings (StringTable::assign) and
//     stack (makeStack). They may call bindCode() when done; the run
//     preparation calls it in any case before the first run.
//   - prepareRun / locateMain / the run loops (runtime/Run.h) drive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gadryScript.h"
#include "runtime/DataChunk.h"
#include "runtime/DllFunction.h"
#include "runtime/HostFunction.h"
#include "runtime/ObjectPool.h"
#include "runtime/RecordTables.h"
#include "runtime/RefMap.h"
#include "runtime/RuntimeStack.h"
#include "runtime/StringTable.h"
#include "runtime/Value.h"

namespace GADRY_SCRIPT {

class Instruction;    // assembler/Instruction.h
struct TraceCache;    // runtime/Trace.h

// One script function. Created by the assembler's Func directive (or the
// program-file loader) and shared between the assembler and the state.
struct FunctionInfo {
    int32_t entry = 0;       // first instruction
    int32_t end = 0;         // just after the last instruction
    int32_t frameSize = 0;   // parameter cells + local cells
    int32_t frameBase = 0;   // written by Call: first cell of the frame
    int32_t frameTop = 0;    // written by Call: just above the frame
    int32_t paramCount = 0;  // parameter cells
    int32_t localCount = 0;  // local variable cells
    RefMap refMap;           // chunk references taken while it runs

    // Filled by RuntimeState::bindCode from the functions table (its key) when
    // left empty; a return-information cell points at it as the caller name.
    std::string name;
    // Position in the state's function list (bindCode); a return-information
    // cell carries the caller's id in its stringIndex.
    int32_t id = -1;
};

// One variable or parameter of the program (made by the assembler's Var and
// Param directives or by the program-file loader). Keys: a global's name, or
// a local's name followed directly by its function's name.
struct VarInfo {
    int32_t cells = 1;      // 1 for a scalar, the length for an array
    int32_t offset = 0;     // 0, 1, 2 ... globals; negative for locals and parameters
    bool isLocal = false;
    std::string function;   // declaring function (empty for globals)
    Value initial;          // kind Null; its text (if any) points at initialText
    std::string initialText;

    void setInitialText(std::string text) {
        initialText = std::move(text);
        initial.text = initialText.c_str();
    }
};

// Records for the function and variable tables (runtime/RecordTables.h),
// in the object pool.
inline std::shared_ptr<FunctionInfo> makeFunctionRecord() {
    return std::allocate_shared<FunctionInfo>(PooledAllocator<FunctionInfo>());
}
inline std::shared_ptr<VarInfo> makeVarRecord() { return std::allocate_shared<VarInfo>(PooledAllocator<VarInfo>()); }
using HostFunctionTable = std::map<std::string, std::shared_ptr<HostFunction>>;

// Number of compiler temporaries at the bottom of the stack.
constexpr int32_t TemporaryCells = 7;
constexpr int32_t DefaultStackSize = 5000;
constexpr uint32_t DefaultMaxMemory = 1000;

class RuntimeState {
public:
    RuntimeState();
    ~RuntimeState();
    RuntimeState(const RuntimeState&) = delete;
    RuntimeState& operator=(const RuntimeState&) = delete;

    // ---- tables -----------------------------------------------------------
    HostFunctionTable hostFunctions;
    // Raised on every change of hostFunctions, so that a CallHost can cache
    // its lookup (CallHostInstruction::boundTarget / boundVersion). Whoever changes
    // hostFunctions calls hostFunctionsChanged().
    uint64_t hostFunctionsVersion = 1;
    void hostFunctionsChanged() { ++hostFunctionsVersion; }

    FunctionTable functions;
    std::map<std::string, std::shared_ptr<DllFunction>> dllFunctions;
    VariableTable variables;
    std::vector<std::string> dllNames;
    StringTable strings;
    std::vector<DataChunk*> freeQueue;
    ChunkTable chunks;  // chunkCount is chunks.count()
    std::vector<std::unique_ptr<Instruction>> code;
    std::unique_ptr<RuntimeStack> stack;

    // ---- registers ----------------------------------------------------------
    FunctionInfo* currentFunction = nullptr;  // the function now running
    int32_t stackSize = DefaultStackSize;
    int32_t ip = 0;
    int32_t globalCount = 0;
    int32_t framePointer = 0;
    int32_t callReturnIp = -1;
    int32_t curDataIndex = 0;
    uint32_t maxMemory = DefaultMaxMemory;
    uint32_t usedMemory = 0;
    bool running = false;
    bool pauseRequested = false;
    bool exitRequested = false;
    FunctionInfo* mainFunction = nullptr;
    Value retVal;
    std::unique_ptr<Instruction> callInstruction;      // clone of "Call" (host calls)
    std::unique_ptr<Instruction> callHostInstruction;  // clone of "CallHost" (free functions)

    // ---- bookkeeping of this implementation ---------------------------------
    // Script-function calls in progress above the top-level Main (Call
    // raises it, Ret lowers it). A Ret at depth 0 is the end of Main.
    int32_t callDepth = 0;
    // Functions by id (bindCode).
    std::vector<FunctionInfo*> functionList;
    // During bindCode only: open-addressed slots (size a power of two) of
    // functionList ids plus one, 0 for empty; functionKeys[id] is the table
    // key of that function. Empty slots means the map is searched.
    std::vector<int32_t> functionSlots;
    std::vector<const std::string*> functionKeys;
    // The record of "Main" in functions, or null (bindCode).
    FunctionInfo* mainRecord = nullptr;
    bool codeBound = false;
    bool collecting = false;
    // A host-requested call in progress (runFunction): where its frame
    // starts and what to restore when an exit request abandons it.
    int32_t hostCallBase = 0;
    int32_t hostCallFramePointer = 0;
    FunctionInfo* hostCallFunction = nullptr;
    int32_t hostCallDepth = 0;
    bool hostCallPaused = false;  // a Pause stopped it; the next runFunction resumes it
    // Scratch cells for moving arguments in Call.
    std::vector<Value> callScratch;
    // Traces of the code for the run-to-end loop (runtime/Trace.h).
    std::unique_ptr<TraceCache> traceCache;

    int32_t codeCount() const { return static_cast<int32_t>(code.size()); }
    int32_t chunkCount() const { return chunks.count(); }
    const char* currentFunctionName() const;
    void appendInstruction(std::unique_ptr<Instruction> instruction);
    // A new stack of stackSize cells (all Null, top 0).
    void makeStack();
    void makeStack(int32_t cells);

    // Resolves names to records once the tables are complete: fills the
    // function list and names, finds Main, prepares every instruction that is
    // not prepared yet and calls Instruction::bind on each. Called by the run
    // preparation when codeBound is false; linking and loading may call it.
    void bindCode();
    // The record named `name` in functions (null when absent or null).
    // While bindCode runs on a larger table it answers from a hash index of
    // the function list instead of walking the map.
    FunctionInfo* findFunction(std::string_view name) const;

    // Leaves the state idle after a run was cut short by a fatal error: not
    // running, stack emptied, no pending pause, exit or host call.
    void resetAfterFailure();

    // The reference map that a destination of the given scope records into:
    // the running function's for a local destination, Main's otherwise.
    RefMap* refMapFor(bool localDestination) {
        FunctionInfo* f = localDestination ? currentFunction : (mainRecord ? mainRecord : currentFunction);
        return f ? &f->refMap : nullptr;
    }
};

// Before pushing arguments for a host call on an idle state: raises the stack
// top to globalCount so that the pushed cells do not cover the globals.
void ensureGlobalsBelow(RuntimeState& state);

} // namespace GADRY_SCRIPT
