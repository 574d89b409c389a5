// The directives of the assembly language: Func, Var, Param, Lab, NewData,
// __importdll, __importdllfunction and SetStackSize. Each starts after its
// keyword has been read and reads the rest of its statement.
#include "assembler/Directives.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "assembler/AsmLexer.h"
#include "assembler/AsmNumbers.h"
#include "assembler/Assembler.h"
#include "runtime/DllFunction.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

using namespace AsmTokenCode;

namespace {

// The line number of assembler messages.
int lineOf(const Assembler& a) { return a.lineIndex + 1; }

// Number of chunk-table entries a runtime state has.
constexpr int64_t ChunkTableEntries = 10000;

// Walks the raw characters after a function's '{' until its '}'. String
// literals (with their '@' escapes) are passed over: a brace inside one is
// text. A '{' or the end of the text first means the '}' is missing.
void checkFunctionBody(const Assembler& a) {
    // A reference to the text and copies of the position, so the scan leaves the assembler's
    // reading place alone: the tokens after '{' are still read from there, and the error below
    // names the line of the '{'.
    const SourceBuffer& lines = a.lines;
    int lineIndex = a.lineIndex;
    const char* p = lines.line(lineIndex) + a.column;
    bool inString = false;
    // Both flags live outside the line loop, so a string, or an '@' at the end of a line, carries
    // over to the next line.
    bool escaped = false;
    for (;;) {
        // Straight to the next character that matters in the current state.
        if (!inString)
            p += std::strcspn(p, "\"{}");
        else if (!escaped)
            p += std::strcspn(p, "\"@");
        // strcspn also stops at the terminator, so a '\0' here means the line is used up, not that
        // a wanted character was found.
        char c = *p;
        if (c == '\0') {
            if (++lineIndex >= lines.lineCount) break;
            p = lines.line(lineIndex);
            continue;
        }
        ++p;
        if (inString) {
            // The character after an '@' is used up whatever it is. In "a@"}" the '@' sets
            // escaped, the next quote only clears it, the '}' is still text, and the last quote
            // ends the string.
            if (escaped) escaped = false;
            else if (c == '@') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '}') return;
        else if (c == '{') break;
    }
    fatalError("error(line: %d): unexpert end of function,foggeted '}'?", lineOf(a));
}

// Opens a function: records it under its name, makes it the current one for the Var, Param and Lab
// statements that follow, and checks ahead that its body is closed. The record starts with no
// cells; parseVar and parseParam add to it as declarations come.
void parseFunc(Assembler& a) {
    if (a.inFunction) fatalError("error(Line: %d): function can't define in function", lineOf(a));
    a.inFunction = true;
    int token = nextToken(a);
    auto info = makeFunctionRecord();
    if (token != Ident) fatalError("error(line: %d): expert function name", lineOf(a));
    a.currentFunction = a.tokenText;
    // Cells are handed out downwards from here. The start value -2 also tells parseParam that the
    // function has taken no cell yet, so the two must be changed together.
    a.nextLocal = a.currentFunction == "Main" ? -1 : -2;
    // The count of instructions so far is the position the next one will get, so entry is the
    // function's first instruction; with end equal to it the function is still empty.
    info->entry = a.instructionCount;
    info->end = a.instructionCount;
    info->frameSize = 0;
    info->frameBase = 0;
    info->paramCount = 0;
    info->localCount = 0;
    if (a.hasFunction(a.currentFunction))
        fatalError("error(Line: %d): '%s' already be define", lineOf(a), a.currentFunction.c_str());
    // Taken before the record is moved into the assembler, since info can't be used for it
    // afterwards.
    FunctionInfo* stored = info.get();
    a.addFunction(a.currentFunction, std::move(info));
    a.rememberCurrentFunction(stored);
    if (nextToken(a) != LBrace) fatalError("error(line: %d): expert '{'", lineOf(a));
    checkFunctionBody(a);
}

// Reads the optional "[n]" directly after a declared name: the cell count.
int32_t readCells(Assembler& a) {
    if (peekChar(a, 0) != '[') return 1;
    nextToken(a);  // the '['
    if (nextToken(a) != IntLit) fatalError("error(Line: %d): index of array must be int val", lineOf(a));
    int32_t cells = parseIntText(a.tokenText);
    // Zero passes: such a variable takes no cells, and the next declaration gets the same offset.
    if (cells < 0) fatalError("error(Line: %d): invalid array size %d", lineOf(a), cells);
    if (nextToken(a) != RBracket) fatalError("error(Line: %d): expert ']'", lineOf(a));
    return cells;
}

// Takes `cells` more cells off the frame of the current function (addresses
// grow downwards from nextLocal) and returns the first one.
int32_t takeLocalCells(Assembler& a, int32_t cells) {
    // The subtraction is done in 64 bits so that a huge count can't wrap round before it is
    // compared. The limit of half the int32 range keeps nextLocal itself far from overflow.
    if (static_cast<int64_t>(a.nextLocal) - cells < std::numeric_limits<int32_t>::min() / 2)
        fatalError("error(Line: %d): invalid array size %d", lineOf(a), cells);
    // With nextLocal at -2 and 3 cells, the result is -2 and nextLocal becomes -5: the variable
    // owns -2, -3 and -4.
    int32_t offset = a.nextLocal;
    a.nextLocal -= cells;
    return offset;
}

void expectSemicolon(Assembler& a) {
    if (nextToken(a) != Semicolon) fatalError("error(Line: %d): syntax error,missing ';'", lineOf(a));
}

// Declares a variable in the current function's frame or, outside a function, among the globals.
// Frame offsets run downwards through takeLocalCells, global ones upwards from globalCount.
void parseVar(Assembler& a) {
    int token = nextToken(a);
    // Copied now, because each further token read replaces tokenText.
    std::string name = a.tokenText;
    if (token == Ident) {
        int32_t cells = readCells(a);
        auto var = makeVarRecord();
        var->cells = cells;
        std::string key;
        if (a.inFunction) {
            var->offset = takeLocalCells(a, cells);
            var->function = a.currentFunction;
            var->isLocal = true;
            // A local declaration ends the parameter part; parseParam opens it again only while
            // nextLocal is still -2.
            a.paramsAllowed = false;
            FunctionInfo& f = a.currentFunctionInfo();
            f.localCount += cells;
            f.frameSize += cells;
            // Locals are keyed by name and function together, so x in Foo is stored as "xFoo" and
            // functions can reuse a name. A global's key is its bare name.
            key = name + a.currentFunction;
        } else {
            // Compared in 64 bits before anything is added, so globalCount stays within half the
            // int32 range.
            if (static_cast<int64_t>(a.globalCount) + cells > std::numeric_limits<int32_t>::max() / 2)
                fatalError("error(Line: %d): invalid array size %d", lineOf(a), cells);
            var->offset = a.globalCount;
            var->isLocal = false;
            a.globalCount += cells;
            key = name;
        }
        if (a.findVariableKey(key)) fatalError("error(Line: %d): '%s' already be define", lineOf(a), name.c_str());
        a.addVariable(key, std::move(var));
    }
    expectSemicolon(a);
}

// Declares a parameter. Parameters and locals share one downward run of cells, with the parameters
// first: in a function other than Main, Param a, Param b and Var c get -2, -3 and -4, which leaves
// frameSize 3, paramCount 2 and localCount 1.
void parseParam(Assembler& a) {
    int token = nextToken(a);
    std::string name = a.tokenText;
    if (token == Ident) {
        int32_t cells = readCells(a);
        if (!a.inFunction) fatalError("error(Line: %d): 'Param' must be used in function", lineOf(a));
        // While no cell is taken, this must be the first parameter, so the flag left by the
        // previous function is overruled here.
        if (a.nextLocal == -2) a.paramsAllowed = true;
        if (!a.paramsAllowed) fatalError("error(Line: %d): 'Param' must be written in front of function", lineOf(a));
        auto var = makeVarRecord();
        var->cells = cells;
        var->offset = takeLocalCells(a, cells);
        var->function = a.currentFunction;
        var->isLocal = true;
        FunctionInfo& f = a.currentFunctionInfo();
        f.frameSize += cells;
        f.paramCount += cells;
        std::string key = name + a.currentFunction;
        if (a.findVariableKey(key))
            fatalError("error(Line: %d):Param: '%s' already be define", lineOf(a), name.c_str());
        a.addVariable(key, std::move(var));
    }
    expectSemicolon(a);
}

void parseLab(Assembler& a) {
    if (nextToken(a) != Colon) fatalError("error(Line: %d): expert ':'", lineOf(a));
    if (nextToken(a) != Ident)
        fatalError("error(Line: %d): %s is unvalid identifier name", lineOf(a), a.tokenText.c_str());
    if (!a.inFunction) fatalError("error(Line: %d): 'Lab' can't used outside function", lineOf(a));
    auto label = std::make_shared<LabelInfo>();
    // The position of the next instruction to be assembled, counted as for a function's entry; a
    // label takes up no instruction itself.
    label->target = a.instructionCount;
    label->function = a.currentFunction;
    std::string key = a.tokenText + a.currentFunction;
    // One search finds both whether the key is taken and where it goes.
    auto at = a.labels.lower_bound(key);
    // lower_bound gives the first key not less than this one: either the key itself, which is a
    // duplicate, or the place to insert before, which then serves as the hint.
    if (at != a.labels.end() && at->first == key)
        fatalError("error(Line: %d):Label: '%s' already be define", lineOf(a), a.tokenText.c_str());
    a.labels.emplace_hint(at, std::move(key), std::move(label));
}

// Takes "[count] bytes, number, name;" or the same without the bracket, where the count stays 1.
// Size and number are checked before declareChunk, which relies on both.
void parseNewData(Assembler& a) {
    int token = nextToken(a);
    int64_t elementCount = 1;
    if (token == LBracket) {
        if (nextToken(a) != IntLit) fatalError("error(Line: &d): expect int value");
        elementCount = parseIntText(a.tokenText);
        if (nextToken(a) != RBracket) fatalError("error(Line: &d): expect ']'");
        token = nextToken(a);
    }
    if (token != IntLit) fatalError("error(Line: &d): expect int value");
    int64_t elementBytes = parseIntText(a.tokenText);
    if (!chunkSizeAllowed(elementCount, elementBytes))
        fatalError("error(Line: %d): invalid data chunk size", lineOf(a));
    if (nextToken(a) != Comma) fatalError("error(Line: &d): expect ','");
    if (nextToken(a) != IntLit) fatalError("error(Line: &d): expect int value");
    int32_t index = parseIntText(a.tokenText);
    if (!chunkNumberAllowed(index)) fatalError("error(Line: %d): invalid data chunk number", lineOf(a));
    if (nextToken(a) != Comma) fatalError("error(Line: %d): expect ','", lineOf(a));
    if (nextToken(a) != Ident) fatalError("error(Line: %d): inlegal free function name", lineOf(a));
    // The name is passed as a view of tokenText, so declareChunk has to copy it before
    // expectSemicolon reads the next token.
    declareChunk(a, elementCount, elementBytes, index, a.tokenText);
    expectSemicolon(a);
}

void parseImportDll(Assembler& a) {
    if (nextToken(a) != StringLit) fatalError("error(Line: %d): dll name must be string value", lineOf(a));
    a.dllNames.push_back(a.tokenText);
    nextToken(a);  // the terminator, not examined
}

// Reads result type, calling convention, name and argument types in that order, each taken by its
// text. A convention other than "__cdecl" leaves isCdecl false.
void parseImportDllFunction(Assembler& a) {
    auto function = std::make_shared<DllFunction>();
    nextToken(a);
    function->setResultType(a.tokenText);
    nextToken(a);
    function->isCdecl = a.tokenText == "__cdecl";
    nextToken(a);
    std::string name = a.tokenText;
    if (nextToken(a) != LParen) fatalError("error(Line: %d): expect '('", lineOf(a));
    int token = nextToken(a);
    // An empty list never enters the loop. After a comma the next token is tested here again, so a
    // ')' directly after a comma also ends the list.
    while (token != RParen) {
        function->addArgument(a.tokenText);
        token = nextToken(a);
        if (token == RParen) break;
        if (token != Comma) fatalError("error(Line: %d): expect ','", lineOf(a));
        token = nextToken(a);
    }
    // A later import of the same name replaces the earlier one, unlike functions, variables and
    // labels, where a duplicate is an error.
    a.dllFunctions[name] = std::move(function);
    nextToken(a);  // the terminator, not examined
}

void parseSetStackSize(Assembler& a) {
    if (nextToken(a) != Colon) fatalError("error(Line: %d): expert ':'", lineOf(a));
    nextToken(a);  // the size: read, and stackSize stays at its default
    if (nextToken(a) != Semicolon) fatalError("error(Line : %d): syntax error,missing ';'", lineOf(a));
}

} // namespace

// For int32 values the 64-bit product can't overflow. 65536 elements of 32767 bytes pass; with
// 32768 bytes the product is 2147483648, one too many. Zero is allowed for either.
bool chunkSizeAllowed(int64_t elementCount, int64_t elementBytes) {
    return elementCount >= 0 && elementBytes >= 0 && elementCount * elementBytes <= std::numeric_limits<int32_t>::max();
}

bool chunkNumberAllowed(int32_t index) { return index >= 0 && index < ChunkTableEntries; }

// Records only the shape of a chunk; no data memory is taken here. The caller must have passed the
// values through chunkSizeAllowed and chunkNumberAllowed, since they are narrowed and used as an
// index unchecked.
void declareChunk(Assembler& a, int64_t elementCount, int64_t elementBytes, int32_t index, std::string_view freeName) {
    const int64_t size = elementCount * elementBytes;
    auto chunk = std::make_shared<DataChunk>();
    chunk->data = nullptr;
    chunk->cells = nullptr;
    chunk->elementCount = static_cast<int32_t>(elementCount);
    chunk->elementBytes = static_cast<int32_t>(elementBytes);
    // An empty chunk still gets the size of one cell, while elementCount and elementBytes keep the
    // declared values.
    chunk->size = size == 0 ? static_cast<uint32_t>(CellBytes) : static_cast<uint32_t>(size);
    chunk->refCount = 0;
    chunk->allocated = false;
    chunk->declared = true;
    chunk->queued = false;
    chunk->reusable = false;
    chunk->index = index;
    // The table grows just far enough: number 5 in an empty table makes six entries, of which 0 to
    // 4 stay undeclared.
    if (a.newData.size() < static_cast<size_t>(index) + 1) a.newData.resize(static_cast<size_t>(index) + 1);
    chunk->name.assign(freeName.data(), freeName.size());
    // "Null" is the word for having no free function; it is still stored as the name.
    chunk->callsFreeFunction = freeName != "Null";
    a.newData[static_cast<size_t>(index)] = std::move(chunk);
}

// Whole names are compared, case included, so "__importdll" can't catch "__importdllfunction" and
// the order of the tests doesn't matter.
void parseDirective(Assembler& assembler, const std::string& name) {
    using namespace std::string_view_literals;
    const std::string_view n(name);  // compared length first
    if (n == "Func"sv) parseFunc(assembler);
    else if (n == "Var"sv) parseVar(assembler);
    else if (n == "Param"sv) parseParam(assembler);
    else if (n == "Lab"sv) parseLab(assembler);
    else if (n == "NewData"sv) parseNewData(assembler);
    else if (n == "__importdll"sv) parseImportDll(assembler);
    else if (n == "__importdllfunction"sv) parseImportDllFunction(assembler);
    else if (n == "SetStackSize"sv) parseSetStackSize(assembler);
    else fatalError("error(Line: %d): unknown directive '%s'", lineOf(assembler), name.c_str());
}

} // namespace GADRY_SCRIPT
