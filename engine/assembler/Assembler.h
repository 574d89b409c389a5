// The Assembler: one program's assembly text and the tables built from it.
//
// The script compiler (or a test, or a tool) fills the line store `lines`
// with appendToLine; link(assembler, state) then runs assemble(), the main
// loop that reads the text statement by statement, handles the directives and
// turns every instruction line into an Instruction object, and copies the
// tables into the runtime state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembler/NameHash.h"
#include "compiler/SourceBuffer.h"
#include "runtime/RecordTables.h"

namespace GADRY_SCRIPT {

class AsmCommand;
class Instruction;
struct FunctionInfo;
struct VarInfo;
struct DllFunction;
struct DataChunk;
class LabelScanIndex;
struct TakenProgram;

// One label: the index of the instruction that follows it and its function.
struct LabelInfo {
    int32_t target = 0;
    std::string function;
};

class Assembler {
public:
    Assembler();
    ~Assembler();
    Assembler(const Assembler&) = delete;
    Assembler& operator=(const Assembler&) = delete;

    // The assembly text.
    SourceBuffer lines;
    // Between a Func statement and its '}'.
    bool inFunction = false;
    // A Param statement is accepted.
    bool paramsAllowed = false;
    // Cell address the next local variable or parameter gets.
    int32_t nextLocal = -2;
    // Cells taken by global variables so far; the next global's address.
    int32_t globalCount = 0;
    // Stack capacity in cells given to the runtime state.
    int32_t stackSize = 5000;
    // Instructions assembled so far; the index the next instruction gets.
    int32_t instructionCount = 0;
    // Name of the function opened by the last Func.
    std::string currentFunction;
    // Lexer position and the text of the last token.
    int32_t column = 0;
    int32_t lineIndex = 0;
    std::string tokenText;
    // The registry entry named by the last token when it is a word
    // (registryCommandOf(tokenText)), null after any other token.
    AsmCommand* tokenCommand = nullptr;

    // Script functions by name.
    FunctionTable functions;
    // Variables and parameters by key: a global's name, or a local's name
    // followed directly by its function's name.
    VariableTable variables;
    // Labels by key (name followed by the function's name).
    std::map<std::string, std::shared_ptr<LabelInfo>> labels;
    // Data-chunk prototypes by declared number (null where none was declared).
    std::vector<std::shared_ptr<DataChunk>> newData;
    // The string table: texts of string literals in order of first use.
    std::vector<std::string> strings;
    // DLL files from __importdll, in order.
    std::vector<std::string> dllNames;
    // DLL functions from __importdllfunction.
    std::map<std::string, std::shared_ptr<DllFunction>> dllFunctions;
    // The instructions in program order. The assembler owns them until link
    // hands them to a runtime state; afterwards the pointers stay readable
    // (for the program-file writer) but belong to the state.
    std::vector<Instruction*> code;

    // The main loop: reads the whole text, filling the tables and `code`.
    // Nothing is read once the program has been taken from code lines.
    void assemble();

    // The tables were filled from the compiler's code lines
    // (assembleCodeLines); `lines` stays empty. The instructions wait in
    // takenProgram until assemble() makes them.
    bool takenFromCodeLines = false;
    std::unique_ptr<TakenProgram> takenProgram;
    // Set by the intake when no operand it took can fall outside its table
    // (no label stands after the last instruction, no New instruction was
    // taken): the instruction and chunk counts it saw then. Link checks the
    // operands of a program of other counts.
    int32_t operandsInRangeFor = -1;
    size_t operandsInRangeChunks = 0;

    // Back to the state of a new assembler: the instructions not handed
    // over freed, every table, the text and all counters cleared.
    void startOver();

    // Convenience for building a text: appends `text` to line `index`, with
    // the limits of a script's line store (an index outside 0 .. MaxLines-1
    // or a line longer than MaxLineLength characters is a fatal error).
    // Each line is stored at the size of its text.
    void appendToLine(int index, std::string_view text);

    // Number of tokens read so far (the position of the last token in the
    // token stream of the text); kept by nextToken.
    int64_t tokenNumber = 0;
    // True once link has handed `code` to a runtime state.
    bool codeHandedOver = false;
    // Built on the first forward label search: where each label stands in
    // the token stream and how many instruction words precede it.
    std::unique_ptr<LabelScanIndex> labelScan;
    // Position of each text of `strings`, for internString.
    std::unordered_map<std::string, int32_t> stringPositions;

    // Stores a variable under key (which must be new) in `variables` and in
    // the lookup index.
    void addVariable(const std::string& key, std::shared_ptr<VarInfo> var);
    // The variable stored under key, or null. Uses a hash index over
    // `variables`, built again when entries were added to the map directly.
    const VarInfo* findVariableKey(std::string_view key) const;

    // Stores a function under name (which must be new) in `functions` and in
    // its lookup index.
    void addFunction(const std::string& name, std::shared_ptr<FunctionInfo> info);
    // Whether `functions` holds name (through a hash index kept like the
    // variables' one).
    bool hasFunction(std::string_view name) const;
    // The variable of an operand: the one under name followed by the
    // current function's name, else the one under the plain name; or null.
    const VarInfo* findOperandVariable(std::string_view name) const;

    // functions[currentFunction], the record of the function being
    // assembled; the last answer is kept while the function and the number
    // of functions stay the same.
    FunctionInfo& currentFunctionInfo();
    // Records info as functions[currentFunction] for currentFunctionInfo
    // (Func, having just stored it).
    void rememberCurrentFunction(FunctionInfo* info);

    // name followed by the current function's name, in a buffer of the
    // assembler that the next call overwrites.
    const std::string& scopedKey(std::string_view name) const;

private:
    // The last answers of findOperandVariable (operands name the same few
    // variables again and again), valid while the current function and the
    // number of variables stay the same.
    struct OperandLookup {
        std::string name;
        const VarInfo* var = nullptr;
    };
    static constexpr size_t OperandLookups = 4;
    mutable OperandLookup operandLookups_[OperandLookups];
    mutable size_t operandLookupCount_ = 0;
    mutable size_t operandLookupNext_ = 0;
    mutable std::string operandLookupFunction_;
    mutable size_t operandLookupVariables_ = 0;

    // The last names hasFunction answered, valid while the number of
    // functions stays the same.
    struct FunctionLookup {
        std::string name;
        bool found = false;
    };
    static constexpr size_t FunctionLookups = 4;
    mutable FunctionLookup functionLookups_[FunctionLookups];
    mutable size_t functionLookupCount_ = 0;
    mutable size_t functionLookupNext_ = 0;
    mutable size_t functionLookupFunctions_ = 0;

    FunctionInfo* currentInfo_ = nullptr;
    std::string currentInfoName_;
    size_t currentInfoFunctions_ = 0;

    mutable std::string keyScratch_;
    mutable std::unordered_map<std::string, const VarInfo*, NameHash, std::equal_to<>> variableIndex_;
    using FunctionIndex = std::unordered_map<std::string, FunctionInfo*, NameHash, std::equal_to<>>;
    mutable FunctionIndex functionIndex_;
    // The entry of name in functionIndex_ (built again when entries were
    // added to `functions` directly), or its end.
    FunctionIndex::const_iterator findIndexedFunction(std::string_view name) const;
    // The record stored under name, or null.
    FunctionInfo* indexedFunction(std::string_view name) const;
};

} // namespace GADRY_SCRIPT
