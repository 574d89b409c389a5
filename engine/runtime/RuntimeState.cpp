/*
 * Builds, binds and resets the state that one loaded program runs in. Appending an instruction
 * marks the code unbound; bindCode then numbers the functions, prepares and binds each
 * instruction, and marks the code bound again. While a large table is being bound, findFunction
 * answers from a temporary hash index, otherwise from the map. After a fatal error
 * resetAfterFailure returns the state to idle with an empty stack, and ensureGlobalsBelow lifts
 * the stack top above the globals before a host pushes arguments.
 */
#include "runtime/RuntimeState.h"

#include "assembler/Instruction.h"
#include "assembler/NameHash.h"
#include "runtime/DllFunction.h"
#include "runtime/Fatal.h"
#include "runtime/HostFunction.h"
#include "runtime/Trace.h"

namespace GADRY_SCRIPT {

namespace {

// Tables with fewer functions bind through the map; building the index
// would cost more than it saves.
constexpr size_t IndexedBindFunctions = 16;

} // namespace

RuntimeState::RuntimeState() = default;

RuntimeState::~RuntimeState() {
    // Instructions first (they may refer to records), then chunks and tables.
    code.clear();
    callInstruction.reset();
    callHostInstruction.reset();
    freeQueue.clear();
    chunks.clear();
    stack.reset();
}

const char* RuntimeState::currentFunctionName() const {
    return currentFunction ? currentFunction->name.c_str() : "";
}

void RuntimeState::appendInstruction(std::unique_ptr<Instruction> instruction) {
    code.push_back(std::move(instruction));
    codeBound = false;
}

void RuntimeState::makeStack() { makeStack(stackSize); }

void RuntimeState::makeStack(int32_t cells) {
    stackSize = cells;
    stack = std::make_unique<RuntimeStack>(cells);
}

void RuntimeState::bindCode() {
    functionList.clear();
    functionList.reserve(functions.size());
    for (auto& [key, info] : functions) {
        if (!info) continue;
        if (info->name.empty()) info->name = key;
        info->id = static_cast<int32_t>(functionList.size());
        functionList.push_back(info.get());
    }
    auto main = functions.find("Main");
    mainRecord = main != functions.end() ? main->second.get() : nullptr;
    if (functionList.size() >= IndexedBindFunctions) {
        // At least half as many slots again as functions, so that probing meets an empty slot and
        // ends: 16 functions need 24 and get 32, 22 need 33 and get 64.
        size_t slots = 16;
        while (slots < functionList.size() + functionList.size() / 2) slots *= 2;
        functionSlots.assign(slots, 0);
        functionKeys.clear();
        functionKeys.reserve(functionList.size());
        // Same map, same order and same null check as the loop that filled functionList, so
        // functionKeys[id] and functionList[id] belong to one function.
        for (auto& [key, info] : functions) {
            if (!info) continue;
            size_t i = NameHash{}(key) & (slots - 1);
            while (functionSlots[i] != 0) i = (i + 1) & (slots - 1);
            functionKeys.push_back(&key);
            functionSlots[i] = static_cast<int32_t>(functionKeys.size());
        }
    }
    struct DropIndex {
        RuntimeState& s;
        ~DropIndex() {
            // Swapping with a temporary frees the memory too; the emptied slots send findFunction
            // back to the map.
            std::vector<int32_t>().swap(s.functionSlots);
            std::vector<const std::string*>().swap(s.functionKeys);
        }
    } dropIndex{*this};  // also when a fatal error unwinds out of the loop
    for (auto& instruction : code) {
        if (!instruction) fatalError("error: missing instruction in program");
        if (!instruction->prepared()) instruction->prepare();
        instruction->bind(*this);
    }
    codeBound = true;
    // Traces are compiled from the code and point at function records, so an idle state drops
    // them; during a run the loop may still be holding one.
    if (!running) traceCache.reset();
}

FunctionInfo* RuntimeState::findFunction(std::string_view name) const {
    if (!functionSlots.empty()) {
        const size_t mask = functionSlots.size() - 1;
        for (size_t i = NameHash{}(name) & mask; functionSlots[i] != 0; i = (i + 1) & mask) {
            const int32_t id = functionSlots[i] - 1;
            if (*functionKeys[id] == name) return functionList[id];
        }
        return nullptr;
    }
    auto it = functions.find(name);
    return it != functions.end() ? it->second.get() : nullptr;
}

void RuntimeState::resetAfterFailure() {
    running = false;
    pauseRequested = false;
    exitRequested = false;
    callReturnIp = -1;
    hostCallPaused = false;
    callDepth = 0;
    collecting = false;
    if (stack) stack->top = 0;
    if (callInstruction) callInstruction->clearOperands();
    if (callHostInstruction) callHostInstruction->clearOperands();
    currentFunction = mainFunction;
    ip = 0;
    // References recorded by the abandoned frames are not released later.
    for (auto& entry : functions)
        if (entry.second) entry.second->refMap.clear();
}

void ensureGlobalsBelow(RuntimeState& state) {
    if (state.running || state.callReturnIp != -1 || !state.stack) return;
    // With 10 globals and top 0, the first argument goes to cell 10; a globalCount beyond the
    // capacity leaves top alone.
    if (state.stack->top < state.globalCount && state.globalCount <= state.stack->size)
        state.stack->top = state.globalCount;
}

} // namespace GADRY_SCRIPT
