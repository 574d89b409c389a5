/*
 * Stores assembly text with limits and turns it into instructions and lookup tables. The main loop
 * asks the lexer for the token that starts a statement, lets a directive or a cloned instruction
 * prototype parse the rest, and keeps the instruction count that function ends are taken from.
 * Name lookups go through hash indexes beside the tables, with small memos of recent answers in
 * front. Both are checked by comparing entry counts, so they notice additions but not a record
 * replaced under an existing name.
 */
#include "assembler/Assembler.h"

#include <new>

#include "assembler/AsmLexer.h"
#include "assembler/CodeLineIntake.h"
#include "assembler/Instruction.h"
#include "assembler/LabelScan.h"
#include "runtime/DllFunction.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

using namespace AsmTokenCode;

Assembler::Assembler() {
    // Lines sized to their texts; appendToLine keeps to the fixed limits.
    lines.growable = true;
}

void Assembler::appendToLine(int index, std::string_view text) {
    // Indexes count from 0, while the message for an overlong line counts from 1.
    if (index < 0 || index >= SourceBuffer::MaxLines) fatalError("error: code line num out of range!");
    // Added as size_t, so a huge text cannot overflow the sum; a line of exactly MaxLineLength
    // characters still passes.
    if (static_cast<size_t>(lines.lineLength(index)) + text.size() > static_cast<size_t>(SourceBuffer::MaxLineLength))
        fatalError("error: line %d is longer than %d characters", index + 1, SourceBuffer::MaxLineLength);
    lines.appendToLine(index, text);
}

Assembler::~Assembler() {
    if (!codeHandedOver)
        for (Instruction* instruction : code) delete instruction;
}

void Assembler::startOver() {
    // Built afresh in place: no field can keep a value from before.
    this->~Assembler();
    new (this) Assembler();
}

void Assembler::addVariable(const std::string& key, std::shared_ptr<VarInfo> var) {
    // Read before the append: an index in step with the table gets the new entry too (3 and 3
    // become 4 and 4), while a stale one is left for findVariableKey to rebuild.
    const bool indexed = variableIndex_.size() == variables.size();
    // Taken now because the move below empties var.
    const VarInfo* raw = var.get();
    // (Put in key order once, when the table is next read.)
    variables.append(key, std::move(var));
    if (indexed) variableIndex_[key] = raw;
}

const VarInfo* Assembler::findVariableKey(std::string_view key) const {
    if (variableIndex_.size() != variables.size()) {
        variableIndex_.clear();
        variableIndex_.reserve(variables.size());
        for (const auto& [name, var] : variables) variableIndex_.emplace(name, var.get());
    }
    auto found = variableIndex_.find(key);
    return found != variableIndex_.end() ? found->second : nullptr;
}

void Assembler::addFunction(const std::string& name, std::shared_ptr<FunctionInfo> info) {
    const bool indexed = functionIndex_.size() == functions.size();
    FunctionInfo* raw = info.get();
    functions.append(name, std::move(info));
    if (indexed) functionIndex_[name] = raw;
}

Assembler::FunctionIndex::const_iterator Assembler::findIndexedFunction(std::string_view name) const {
    // Differing counts mean entries were added to the table directly or the index was never
    // filled.
    if (functionIndex_.size() != functions.size()) {
        functionIndex_.clear();
        functionIndex_.reserve(functions.size());
        for (const auto& [key, info] : functions) functionIndex_.emplace(key, info.get());
    }
    return functionIndex_.find(name);
}

FunctionInfo* Assembler::indexedFunction(std::string_view name) const {
    auto found = findIndexedFunction(name);
    return found != functionIndex_.end() ? found->second : nullptr;
}

bool Assembler::hasFunction(std::string_view name) const {
    // A new function could turn a remembered "no" into "yes", so a changed count drops all the
    // answers.
    if (functionLookupFunctions_ != functions.size()) {
        functionLookupCount_ = 0;
        functionLookupNext_ = 0;
        functionLookupFunctions_ = functions.size();
    }
    for (size_t i = 0; i < functionLookupCount_; ++i)
        if (std::string_view(functionLookups_[i].name) == name) return functionLookups_[i].found;
    const bool found = findIndexedFunction(name) != functionIndex_.end();
    FunctionLookup& slot = functionLookups_[functionLookupNext_];
    slot.name.assign(name.data(), name.size());
    slot.found = found;
    // The slots are reused in a ring: with four of them, the fifth different name overwrites slot
    // 0.
    functionLookupNext_ = (functionLookupNext_ + 1) % FunctionLookups;
    if (functionLookupCount_ < FunctionLookups) ++functionLookupCount_;
    return found;
}

FunctionInfo& Assembler::currentFunctionInfo() {
    // The name alone is not enough: the count is compared as well, so any added function forces a
    // fresh lookup.
    if (currentInfo_ != nullptr && currentInfoFunctions_ == functions.size() && currentInfoName_ == currentFunction)
        return *currentInfo_;
    FunctionInfo* info = indexedFunction(currentFunction);
    rememberCurrentFunction(info);
    // The current function must already be in the table, since a reference is returned.
    return *info;
}

void Assembler::rememberCurrentFunction(FunctionInfo* info) {
    currentInfo_ = info;
    currentInfoName_ = currentFunction;
    currentInfoFunctions_ = functions.size();
}

const std::string& Assembler::scopedKey(std::string_view name) const {
    // No separator is put between the parts: x in function Main gives xMain.
    keyScratch_.assign(name);
    keyScratch_ += currentFunction;
    return keyScratch_;
}

const VarInfo* Assembler::findOperandVariable(std::string_view name) const {
    // The same name can mean another variable in another function, so the memo depends on the
    // function as well as the count.
    if (operandLookupVariables_ != variables.size() || operandLookupFunction_ != currentFunction) {
        operandLookupCount_ = 0;
        operandLookupNext_ = 0;
        operandLookupVariables_ = variables.size();
        operandLookupFunction_ = currentFunction;
    }
    for (size_t i = 0; i < operandLookupCount_; ++i)
        if (std::string_view(operandLookups_[i].name) == name) return operandLookups_[i].var;
    // The scoped key goes first, so a local or parameter hides a global of the same name.
    const VarInfo* found = findVariableKey(scopedKey(name));
    if (!found) found = findVariableKey(name);
    OperandLookup& slot = operandLookups_[operandLookupNext_];
    slot.name.assign(name.data(), name.size());
    // A null result is remembered too, which spares repeated failed searches for operands that are
    // not variables.
    slot.var = found;
    operandLookupNext_ = (operandLookupNext_ + 1) % OperandLookups;
    if (operandLookupCount_ < OperandLookups) ++operandLookupCount_;
    return found;
}

void Assembler::assemble() {
    if (takenFromCodeLines) {
        buildTakenInstructions(*this);
        return;
    }
    for (;;) {
        int token = nextToken(*this);
        switch (token) {
        case DirectiveWord:
            tokenCommand->parse(*this);
            break;
        case InstrWord: {
            AsmCommand* prototype = tokenCommand;
            // The registry's prototype stays untouched; the clone is held here so that it is freed
            // if parsing or the push_back throws.
            std::unique_ptr<Instruction> instruction(static_cast<Instruction*>(prototype->clone().release()));
            instruction->parse(*this);
            // parse may already have prepared the instruction, in which case it is not done again.
            if (!instruction->prepared()) instruction->prepare();
            code.push_back(instruction.get());
            // Ownership is given up only once code holds the pointer.
            instruction.release();
            // Raised after parsing, so during parse the count is still this instruction's own
            // index.
            ++instructionCount;
            break;
        }
        case RBrace: {
            // (Through the index: the table is put in key order only
            // once, after the text.)
            FunctionInfo* found = indexedFunction(currentFunction);
            if (found == nullptr) fatalError("error(Line: %d): '}' outside function", lineIndex + 1);
            inFunction = false;
            // One past the function's last instruction: a brace read after instructions 0 to 4
            // stores 5.
            found->end = instructionCount;
            break;
        }
        // Either token ends the loop without an error, whereas any other token that cannot start a
        // statement is fatal.
        case Unknown:
        case EndOfInput:
            return;
        default:
            fatalError("error(Line : %d): unknown identifier '%s'", lineIndex + 1, tokenText.c_str());
        }
    }
}

} // namespace GADRY_SCRIPT
