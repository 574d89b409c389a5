// The shared operand-list parser of every instruction, with label
// resolution and the string table.
#include "assembler/OperandParser.h"

#include <string_view>

#include "assembler/AsmLexer.h"
#include "assembler/AsmNumbers.h"
#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "assembler/LabelScan.h"
#include "compiler/SourceBuffer.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

using namespace AsmTokenCode;

namespace {

// lineIndex counts from 0, while messages count lines from 1.
int lineOf(const Assembler& a) { return a.lineIndex + 1; }

// peekChar(a, 0), the character right at the position answered without a
// call when the line goes on.
inline char charAtPosition(const Assembler& a) {
    if (a.lineIndex >= 0 && a.lineIndex < a.lines.lineCount) {
        const char c = a.lines.line(a.lineIndex)[a.column];
        // A zero here is the end of the line, and then the answer is left to peekChar.
        if (c != '\0') return c;
    }
    return peekChar(a, 0);
}

Value record(uint32_t kind) {
    Value v;
    v.kind = kind;
    return v;
}

// The variable under the function-scoped key, else under the plain name.
const VarInfo* findVariable(const Assembler& a, const std::string& name) { return a.findOperandVariable(name); }

// The message quotes the current token, so this has to be called before the next nextToken
// replaces tokenText.
const VarInfo& requireVariable(const Assembler& a, const VarInfo* var) {
    if (!var) fatalError("error(Line: %d): '%s' is not a valid var name", lineOf(a), a.tokenText.c_str());
    return *var;
}

// A scalar variable at the current token: one Var record. found is the
// variable when the caller has looked it up already.
void readScalar(Assembler& a, Instruction& ins, const VarInfo* found = nullptr) {
    const VarInfo& var = requireVariable(a, found ? found : findVariable(a, a.tokenText));
    Value v = record(ValueKind::Var);
    v.offset = var.offset;
    ins.appendOperand(v);
}

// An array element at the current token: the base record, then the index.
void readArrayElement(Assembler& a, Instruction& ins, const VarInfo* found = nullptr) {
    // The lookup comes first because reading '[' overwrites the name in tokenText. For arr[3] the
    // result is two records in this order: a base with arr's offset, then an Index record with
    // intValue 3. With a variable index the second record holds that variable's offset instead.
    const VarInfo& var = requireVariable(a, found ? found : findVariable(a, a.tokenText));
    Value base = record(ValueKind::Array | ValueKind::Var);
    base.offset = var.offset;
    ins.appendOperand(base);
    if (nextToken(a) != LBracket) fatalError("error(Line: %d): expert '['", lineOf(a));
    int token = nextToken(a);
    if (token == Ident) {
        // The index variable goes by its plain name only.
        const VarInfo& index = requireVariable(a, a.findVariableKey(a.tokenText));
        Value v = record(ValueKind::Index | ValueKind::Var);
        v.offset = index.offset;
        ins.appendOperand(v);
    } else if (token == IntLit) {
        Value v = record(ValueKind::Index);
        v.intValue = parseIntText(a.tokenText);
        ins.appendOperand(v);
    } else {
        fatalError("error(Line: %d): lack of index", lineOf(a));
    }
    if (nextToken(a) != RBracket) fatalError("error(Line: %d): expert ']'", lineOf(a));
}

// The records of DataChunk(handle)[element], the word DataChunk just read.
void readChunkElement(Assembler& a, Instruction& ins) {
    // Appends the handle's record or records first and the element's after them. DataChunk(h)[2]
    // with a scalar h gives a Var record flagged DataChunk, then an Int record of 2. The UserData
    // form is the exception: it leaves out the handle, so DataChunk(UserData)[4] gives a single
    // record.
    if (nextToken(a) != LParen) fatalError("error(Line: %d): expect '('", lineOf(a));
    bool userData = false;
    int token = nextToken(a);
    if (token == IntLit) {
        Value v = record(ValueKind::Int | ValueKind::DataChunk);
        v.intValue = parseIntText(a.tokenText);
        ins.appendOperand(v);
    } else if (token == Ident && a.tokenText == "CurDataIndex") {
        // CurDataIndex and UserData are tested before variables are looked up, so a variable with
        // either name can't serve as a handle.
        ins.appendOperand(record(ValueKind::CurDataIndex | ValueKind::DataChunk));
    } else if (token == Ident && a.tokenText == "UserData") {
        userData = true;
    } else if (token == Ident) {
        if (charAtPosition(a) == '[') readArrayElement(a, ins);
        else readScalar(a, ins);
        // The flag goes on the last record of the handle. For a scalar that is its only record;
        // for an array element it is the index record, not the base.
        ins.lastOperand().kind |= ValueKind::DataChunk;
    } else {
        fatalError("error(Line: %d): illegal index val", lineOf(a));
    }
    if (nextToken(a) != RParen) fatalError("error(Line: %d): expect ')'", lineOf(a));
    if (nextToken(a) != LBracket) fatalError("error(Line: %d): expect '['", lineOf(a));
    token = nextToken(a);
    if (token == IntLit) {
        Value v = record(ValueKind::Int);
        v.intValue = parseIntText(a.tokenText);
        // This has to be a reference to the stored record, since the user-data case changes the
        // record after it has been appended.
        Value& element = ins.appendOperand(v);
        if (userData) {
            // The element number is the index of the user-data entry.
            element.kind = ValueKind::UserData;
            element.chunkIndex = element.intValue;
        }
    } else if (token == Ident && !userData) {
        if (charAtPosition(a) == '[') readArrayElement(a, ins);
        else readScalar(a, ins);
    } else {
        // A user-data element must be a number: the index of the entry.
        fatalError("error(Line: %d): illegal index val", lineOf(a));
    }
    if (nextToken(a) != RBracket) fatalError("error(Line: %d): expect ']'", lineOf(a));
}

const LabelInfo* findLabel(const Assembler& a, const std::string& name) {
    // Known labels are looked up under the current function's key, so labels of the same name in
    // different functions stay apart here.
    auto known = a.labels.find(a.scopedKey(name));
    return known != a.labels.end() ? known->second.get() : nullptr;
}

void readLabel(Assembler& a, Instruction& ins) {
    Value v = record(ValueKind::Label);
    const LabelInfo* known = findLabel(a, a.tokenText);
    if (known) {
        v.intValue = known->target;
    } else {
        int32_t count = findLabelAhead(a, a.tokenText);
        if (count == -1) fatalError("error(Line: %d): can't find label '%s'", lineOf(a), a.tokenText.c_str());
        // The count leaves out the instruction being parsed, and the 1 puts it back. If 5
        // instructions come before this one and 2 instruction words stand between it and the
        // label, the target is 5 + 1 + 2 = 8.
        v.intValue = a.instructionCount + 1 + count;
    }
    ins.appendOperand(v);
}

// Expects a kind that has already passed the mask, with the operand's first token still current.
// found only matters for Var and Array, where it saves a second lookup of the same name.
void readOperand(Assembler& a, Instruction& ins, uint32_t kind, const VarInfo* found) {
    switch (kind) {
    case ValueKind::Int: {
        Value v = record(ValueKind::Int);
        v.intValue = parseIntText(a.tokenText);
        ins.appendOperand(v);
        return;
    }
    case ValueKind::Float: {
        Value v = record(ValueKind::Float);
        v.floatValue = parseFloatText(a.tokenText);
        ins.appendOperand(v);
        return;
    }
    case ValueKind::String: {
        Value v = record(ValueKind::String);
        v.stringIndex = internString(a, a.tokenText);
        ins.appendOperand(v);
        return;
    }
    case ValueKind::Var:
        readScalar(a, ins, found);
        return;
    case ValueKind::Array:
        readArrayElement(a, ins, found);
        return;
    case ValueKind::Label:
        readLabel(a, ins);
        return;
    case ValueKind::Name:
        ins.appendNameOperand(a.tokenText);
        return;
    case ValueKind::RetVal:
        ins.appendOperand(record(ValueKind::RetVal));
        return;
    case ValueKind::DataChunk:
        readChunkElement(a, ins);
        return;
    default:
        return;  // not reached: no mask accepts any other kind
    }
}

} // namespace

namespace {

// classifyOperand; found receives the variable the operand names, if any.
uint32_t classifyOperandFinding(int token, const Instruction& ins, Assembler& a, const VarInfo*& found) {
    found = nullptr;
    switch (token) {
    case IntLit: return ValueKind::Int;
    case FloatLit: return ValueKind::Float;
    case StringLit: return ValueKind::String;
    case RetValWord: return ValueKind::RetVal;
    case DataChunkWord: return ValueKind::DataChunk;
    case Ident: break;
    default: return ValueKind::Null;
    }
    using namespace std::string_view_literals;
    const std::string_view mnemonic(ins.nameRef());  // compared length first
    // The order of these tests decides what a name with several meanings stands for. After
    // CallHost and CallDll any identifier is a Name, whatever else it could be. Otherwise a
    // function hides a variable, and a variable hides a label, so a jump to a label that shares
    // its name with a variable is classified as that variable.
    if (mnemonic == "CallHost"sv || mnemonic == "CallDll"sv) return ValueKind::Name;
    if (a.hasFunction(a.tokenText)) return ValueKind::Name;
    if (const VarInfo* var = findVariable(a, a.tokenText)) {
        found = var;
        // A one-cell variable is a scalar, unless an index follows directly:
        // then it is an array of one element (`var one[1];`).
        return var->cells == 1 && charAtPosition(a) != '[' ? ValueKind::Var : ValueKind::Array;
    }
    // Tested after the variables and before the labels, so a call to a function that isn't known
    // yet is a Name and never reaches the label search or the error below.
    if (mnemonic == "Call"sv) return ValueKind::Name;
    // This only proves that the label exists. readLabel searches again from the same token to get
    // the target, as no token is read in between.
    if (findLabel(a, a.tokenText) || findLabelAhead(a, a.tokenText) != -1) return ValueKind::Label;
    fatalError("error(Line: %d): unkown identifier '%s'", lineOf(a), a.tokenText.c_str());
}

} // namespace

uint32_t classifyOperand(int token, const Instruction& ins, Assembler& a) {
    const VarInfo* found = nullptr;
    return classifyOperandFinding(token, ins, a, found);
}

int32_t findLabelAhead(Assembler& assembler, const std::string& name) {
    // The index is built at the first forward reference and then kept, so the text must be
    // complete by that time: lines added later would not be seen.
    if (!assembler.labelScan) assembler.labelScan = std::make_unique<LabelScanIndex>(assembler.lines);
    return assembler.labelScan->countAhead(name, assembler.tokenNumber);
}

int32_t internString(Assembler& assembler, const std::string& text) {
    auto& index = assembler.stringPositions;
    // The map must hold one entry per table string. Differing sizes show that it is out of date,
    // and it is then rebuilt from the table.
    if (index.size() != assembler.strings.size()) {  // the table was filled from elsewhere
        index.clear();
        // Going backwards lets the lowest position win for a text that occurs twice: for "a", "b",
        // "a" the entry of "a" is first 2 and then 0.
        for (size_t i = assembler.strings.size(); i-- > 0;) index[assembler.strings[i]] = static_cast<int32_t>(i);
    }
    auto found = index.find(text);
    if (found != index.end()) return found->second;
    int32_t position = static_cast<int32_t>(assembler.strings.size());
    assembler.strings.push_back(text);
    index.emplace(text, position);
    return position;
}

void parseOperandList(Assembler& a, Instruction& ins) {
    const int n = static_cast<int>(ins.operandMasks().size());
    int token = 0;
    if (n == 0) {
        token = nextToken(a);
    } else {
        if (!a.inFunction) fatalError("error(Line: %d): instr can't use outside of function", a.lineIndex);
        for (int i = 0; i < n; ++i) {
            token = nextToken(a);
            const VarInfo* found = nullptr;
            uint32_t kind = classifyOperandFinding(token, ins, a, found);
            if ((kind & ins.operandMasks()[static_cast<size_t>(i)]) == 0)
                fatalError("error(Line: %d): unsouport operator", a.lineIndex);
            readOperand(a, ins, kind, found);
            token = nextToken(a);
            if (token != Comma && i != n - 1) fatalError("error(Line: %d): syntax error,expert ','", a.lineIndex);
        }
    }
    if (token == Comma)
        fatalError("error(Line: %d): too many operators,'%s' instr only souport %d operators", a.lineIndex,
                   ins.nameRef().c_str(), n);
    if (token != Semicolon) fatalError("error(Line: %d): syntax error,missing ';'", a.lineIndex);
}

} // namespace GADRY_SCRIPT
