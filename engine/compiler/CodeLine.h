// Code lines: the compiler's output. Every construct the syntax nodes compile
// becomes code lines in the context's list; once the whole script has been
// compiled every line writes its text, at its own line number, into the
// assembler's line store.
//
// Creating a line: call one of the factories (newInstructionLine, ...), fill
// in the mnemonic or name and the operands or parameters, then number it:
//     line->line = ctx.nextLine++;
// In insert mode (ctx.insertMode) a new line goes ahead of the lines created
// before it and every older line outside the front block (list positions
// frontCount and later) moves down by one. The shift is kept lazily (see
// LineNumbering), so `line` (and a function header's `endLine`) reads back
// the current number at any time and assigning it sets the number as of now.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "compiler/BlockPool.h"
#include "platform/BlockMemory.h"

namespace GADRY_SCRIPT {

class CompileContext;
class SourceBuffer;
class LineNumbering;

// Kind bits of an operand (the same bits as the runtime's value kinds).
namespace OperandKind {
constexpr uint32_t Int = 0x1;
constexpr uint32_t Float = 0x2;
constexpr uint32_t String = 0x4;
constexpr uint32_t DataChunk = 0x8;
constexpr uint32_t UserData = 0x10;
constexpr uint32_t Var = 0x20;
constexpr uint32_t Array = 0x40;
constexpr uint32_t Index = 0x80;
constexpr uint32_t Label = 0x100;
constexpr uint32_t Name = 0x200;
constexpr uint32_t RetVal = 0x800;
constexpr uint32_t CurDataIndex = 0x1000;
constexpr uint32_t Null = 0;
} // namespace OperandKind

// One operand of an instruction line. Only kind, intValue, floatValue, text
// and chunkIndex are used by code generation.
struct Operand {
    uint32_t kind = OperandKind::Null;
    int32_t intValue = 0;
    float floatValue = 0.0f;
    std::string text;
    int32_t chunkIndex = 0;

    static Operand ofInt(int32_t v);
    static Operand ofFloat(float v);
    static Operand ofString(std::string s);   // a string literal's text
    static Operand ofVar(std::string name);   // kind Var
    static Operand ofArrayVar(std::string elementText); // kind Var|Array, "a[i]"
    static Operand ofLabel(std::string name);
    static Operand ofName(std::string name);  // function / host / DLL name
    static Operand ofRetVal();
    // DataChunk(n)[i]
    static Operand ofChunk(int32_t chunk, int32_t index);
};

// An operand as an instruction line takes it: the fields of an Operand with
// its text as a view, so that passing operands copies no string. It refers
// to the operand it was made from (a temporary lives through the call it is
// passed to).
struct OperandRef {
    uint32_t kind;
    int32_t intValue;
    float floatValue;
    std::string_view text;
    int32_t chunkIndex;
    OperandRef(const Operand& op) // NOLINT: converts implicitly, as operands are passed
        : kind(op.kind), intValue(op.intValue), floatValue(op.floatValue), text(op.text), chunkIndex(op.chunkIndex) {}
    // The operands Operand::ofVar, ofArrayVar, ofName, ofLabel and ofInt make, taken
    // straight from a text (which must outlive the call they are passed to)
    // or a number, with no Operand built and no string copied.
    static OperandRef var(std::string_view name) { return OperandRef(OperandKind::Var, name, 0); }
    static OperandRef arrayVar(std::string_view elementText) {
        return OperandRef(OperandKind::Var | OperandKind::Array, elementText, 0);
    }
    static OperandRef name(std::string_view name) { return OperandRef(OperandKind::Name, name, 0); }
    static OperandRef label(std::string_view name) { return OperandRef(OperandKind::Label, name, 0); }
    static OperandRef integer(int32_t v) { return OperandRef(OperandKind::Int, std::string_view(), v); }
    // Any other kind written as its text (kind DataChunk|Var: the text of a
    // member's place).
    static OperandRef withText(uint32_t kind, std::string_view t) { return OperandRef(kind, t, 0); }

private:
    OperandRef(uint32_t k, std::string_view t, int32_t v) : kind(k), intValue(v), floatValue(0.0f), text(t), chunkIndex(0) {}
};

// Sets cell to kind DataChunk|Var with text "(" + chunkExpr + ")[" + indexExpr
// + "]"; written "DataChunk(" chunkExpr ")[" indexExpr "]".
void chunkOperand(Operand& cell, const std::string& chunkExpr, const std::string& indexExpr);

// The text an operand is written as in assembly text.
std::string operandText(const Operand& op);

// A line number of a code line. Reading gives the current number; assigning
// sets the number as of now (later insertions still move it).
class LineNumber {
public:
    LineNumber() = default;
    LineNumber(const LineNumber&) = delete;
    LineNumber& operator=(const LineNumber& other) { return *this = int32_t(other); }
    LineNumber& operator=(int32_t value);
    operator int32_t() const;
    LineNumber& operator+=(int32_t d) { return *this = int32_t(*this) + d; }
    LineNumber& operator-=(int32_t d) { return *this = int32_t(*this) - d; }
    LineNumber& operator++() { return *this += 1; }
    LineNumber& operator--() { return *this -= 1; }
    int32_t operator++(int) { int32_t v = *this; *this += 1; return v; }
    int32_t operator--(int) { int32_t v = *this; *this -= 1; return v; }

private:
    friend class LineNumbering;
    friend class CodeLine;
    friend class InstructionLine;
    friend class FunctionHeaderLine;
    LineNumbering* numbering_ = nullptr;
    int32_t slot_ = 0;   // position key of the owning line in the numbering
    int32_t stored_ = 0; // value minus the shift in force when it was set
};

// The classes of code lines, for readers that take the lines as they are.
enum class CodeLineForm : uint8_t { Instruction, Label, Var, FunctionHeader };

// Base of all code lines. A line lives in its list's own memory (see
// LineNumbering) and is freed with the list; its class is told by form().
class CodeLine {
public:
    CodeLine(const CodeLine&) = delete;
    CodeLine& operator=(const CodeLine&) = delete;

    // Appends this line's text to the line store at its own line number(s).
    void write(SourceBuffer& store) const;
    CodeLineForm form() const { return form_; }

    LineNumber line;
    // "Label", "Var", "Function"; the mnemonic for an instruction.
    inline std::string_view kindName() const;

protected:
    explicit CodeLine(CodeLineForm form) : form_(form) {}
    ~CodeLine() = default;
    // A copy of t in the memory of the line's list (lines keep every text
    // there, so that none needs a destructor).
    inline std::string_view keep(std::string_view t) const;

private:
    friend class LineNumbering;
    // Into the numbering at slot, numbered `number` as of now (a header's
    // endLine keeps its value).
    void attach(LineNumbering* numbering, int32_t slot, int32_t number);
    CodeLineForm form_;
};

// An instruction (or directive) line: "    " mnemonic " " operands ";".
// The operands are kept as the text they are written as (joined by ","),
// with their number and the first one's kind. The mnemonic and that text
// lie in the list's memory as one text, the mnemonic first, right after
// the line while it is the newest text there, so it grows in place as
// operands are added.
class InstructionLine : public CodeLine {
public:
    InstructionLine() : CodeLine(CodeLineForm::Instruction) {}
    void write(SourceBuffer& store) const;
    // The mnemonic (kindName()); this keeps a copy of m, which is a word of
    // fewer than 64 K bytes.
    void setMnemonic(std::string_view m);
    std::string_view mnemonic() const { return std::string_view(text_ - mnemonicSize_, mnemonicSize_); }
    // Appends op to the operand list.
    void addOperand(const OperandRef& op);
    // Appends the operands in order (addOperand of each).
    void addOperands(std::initializer_list<OperandRef> operands);
    size_t operandCount() const { return operandCount_; }
    uint32_t firstOperandKind() const { return firstOperandKind_; }
    // The operand list as written.
    std::string_view operandText() const { return std::string_view(text_, textSize_); }
    // Where the text of operand k ends in operandText() (the ',' after it,
    // or the end); npos when not kept (past the first three operands).
    size_t operandEnd(size_t k) const {
        if (k + 1 == operandCount_) return textSize_;
        if (k < KeptEnds && ends_[k] != NoEnd) return ends_[k];
        return static_cast<size_t>(-1);
    }

private:
    friend InstructionLine* emitInstruction(CompileContext&, std::string_view, std::initializer_list<OperandRef>);
    // The mnemonic of a line that has no text yet.
    void startText(std::string_view m);
    // The mnemonic and the operands of a line that has no text yet.
    void startText(std::string_view m, std::initializer_list<OperandRef> operands);
    void appendOperand(const OperandRef& op);
    static constexpr size_t KeptEnds = 3;
    static constexpr uint16_t NoEnd = 0xFFFF;
    // The short fields first: they take the room the base leaves after
    // its last member (48 bytes in all on 64-bit hosts).
    uint16_t mnemonicSize_ = 0;
    uint16_t firstOperandKind_ = OperandKind::Null;  // the kinds fit 16 bits
    uint16_t ends_[KeptEnds] = {NoEnd, NoEnd, NoEnd};
    uint32_t textSize_ = 0; // of the operands (after the mnemonic)
    uint32_t operandCount_ = 0;
    char* text_ = nullptr;  // the operands, right after the mnemonic
};

// "Lab: " name
class LabelLine : public CodeLine {
public:
    LabelLine() : CodeLine(CodeLineForm::Label) {}
    void write(SourceBuffer& store) const;
    std::string_view labelName() const { return labelName_; }
    void setLabelName(std::string_view name) { labelName_ = keep(name); }

private:
    std::string_view labelName_;
};

// "    Var " name ";"
class VarLine : public CodeLine {
public:
    VarLine() : CodeLine(CodeLineForm::Var) {}
    void write(SourceBuffer& store) const;
    // An array's name carries "[n]".
    std::string_view varName() const { return varName_; }
    void setVarName(std::string_view name) { varName_ = keep(name); }
    int32_t elementCount = 1; // kept, not written

private:
    std::string_view varName_;
};

// "Func " name, "{", "    Param " p ";" per parameter on the following lines,
// and "}" on endLine.
class FunctionHeaderLine : public CodeLine {
public:
    FunctionHeaderLine() : CodeLine(CodeLineForm::FunctionHeader) {}
    void write(SourceBuffer& store) const;
    std::string_view functionName() const { return functionName_; }
    void setFunctionName(std::string_view name) { functionName_ = keep(name); }
    size_t paramCount() const { return paramCount_; }
    std::string_view paramName(size_t i) const { return params_[i]; }
    // Appends a parameter.
    void addParam(std::string_view name);
    LineNumber endLine; // the "}" line, moved by insertions as line is

private:
    std::string_view functionName_;
    std::string_view* params_ = nullptr; // room for paramRoom_, in the list's memory
    uint32_t paramCount_ = 0;
    uint32_t paramRoom_ = 0;
};

inline std::string_view CodeLine::kindName() const {
    switch (form_) {
    case CodeLineForm::Instruction: return static_cast<const InstructionLine*>(this)->mnemonic();
    case CodeLineForm::Label: return "Label";
    case CodeLineForm::Var: return "Var";
    case CodeLineForm::FunctionHeader: break;
    }
    return "Function";
}

// A code line in the list (what the list's entries hold).
class CodeLineRef {
public:
    CodeLineRef(CodeLine* line) : line_(line) {} // NOLINT: a line is its own entry
    CodeLine* get() const { return line_; }
    CodeLine* operator->() const { return line_; }
    CodeLine& operator*() const { return *line_; }

private:
    CodeLine* line_;
};

// A line as the newest of a list at one moment, to be compared with the
// newest line later on. A mark matches only the same line of the same list
// while that list lives and is not cleared (a removed line's memory is not
// given to another line before then); an empty mark matches nothing.
struct CodeLineMark {
    uint64_t list = 0;
    const CodeLine* line = nullptr;
    bool matches(const CodeLineMark& other) const {
        return line != nullptr && line == other.line && list == other.list;
    }
};

// The context's list of code lines with the lazy line shifts of insert mode.
// Insertions move every line outside the front block down by one; instead of
// touching those lines, each shift is recorded once as a range update over
// the lines' list slots (a Fenwick tree), and a line's number is its stored
// value plus the shifts recorded since it was set.
// The lines and their texts are laid out one after the other in blocks the
// list owns, and all of them are freed at once with the list.
class LineNumbering {
public:
    LineNumbering();
    ~LineNumbering();
    LineNumbering(const LineNumbering&) = delete;
    LineNumbering& operator=(const LineNumbering&) = delete;

    // List in order: front to back.
    // The list's entries: a deque whose 512-byte pieces come from a block
    // pool of their own.
    struct EntryBlocks;
    using Entries = std::deque<CodeLineRef, PoolAllocator<CodeLineRef, EntryBlocks>>;
    const Entries& lines() const { return lines_; }
    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }

    // Makes a line of class T in the list's memory (not yet in the list).
    template <class T>
    T* make() {
        return new (allocate(sizeof(T), alignof(T))) T();
    }
    // A new line into the list, numbered `number` as of now.
    void pushBack(CodeLine* line, int32_t number = 0);
    void pushFront(CodeLine* line, int32_t number = 0);
    void popFront();
    void popBack();
    // The mark of a line of this list (null: an empty mark).
    CodeLineMark mark(const CodeLine* line) const { return CodeLineMark{id_, line}; }

    // Memory for a text: a copy of t, kept as long as the list.
    std::string_view keepText(std::string_view t) {
        if (t.empty()) return std::string_view();
        char* p = static_cast<char*>(allocate(t.size(), 1));
        copyText(p, t.data(), t.size());
        return std::string_view(p, t.size());
    }
    // Room for a text of n bytes, kept as long as the list.
    char* textRoom(size_t n) { return static_cast<char*>(allocate(n, 1)); }
    // Room for n objects of the trivial class T, kept as long as the list.
    template <class T>
    T* room(size_t n) {
        static_assert(std::is_trivially_destructible<T>::value, "kept as long as the list");
        return static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    }
    // Copies n bytes; the few bytes of a name, number or mnemonic with
    // copies of fixed size (overlapping ones), longer texts with memcpy.
    static void copyText(char* to, const char* from, size_t n) {
        if (n >= 8) {
            if (n > 16) {
                std::memcpy(to, from, n);
                return;
            }
            std::memcpy(to, from, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n != 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    // Room for n more bytes after the size bytes at text, which has `before`
    // bytes right ahead of it: the same place when that text is the newest
    // one and the block has room, otherwise a copy of both elsewhere.
    // Returns the text's place (text may be null when size and before are 0).
    char* growText(char* text, size_t size, size_t before, size_t n) {
        if (text != nullptr && text + size == free_ && static_cast<size_t>(end_ - free_) >= n) {
            free_ += n;
            return text;
        }
        return moveText(text - before, before + size, n) + before;
    }
    // Adds delta to line (and a header's endLine) of every line at list position
    // fromPosition or later.
    void shiftFrom(int32_t fromPosition, int32_t delta) {
        if (delta == 0) return;
        if (fromPosition < 0) fromPosition = 0;
        // The slots of the lines follow one another: their count is the
        // distance between the back and the front slot.
        if (fromPosition >= backSlot_ - frontSlot_) return;
        addAt(frontSlot_ + fromPosition, delta);
    }
    void clear();
    // Writes every line's current numbers into the lines themselves and
    // forgets the shifts recorded so far (no number changes): reading and
    // setting numbers afterwards sums no recorded shift until insertions
    // come again.
    void settle();

    // Internal: the shift in force at a slot.
    int64_t shiftAt(int64_t slot) const {
        if (slot < lowUpdate_) return 0;
        if (slot >= highUpdate_) return totalShift_;
        return shiftAtInTree(slot);
    }
    // The same, always summed in the tree and the pending update (what
    // shiftAt answers without them for slots below or above every update).
    int64_t shiftAtInTree(int64_t slot) const;

private:
    void addAt(int64_t slot, int64_t delta) {
        if (slot < lowUpdate_) lowUpdate_ = slot;
        if (slot > highUpdate_) highUpdate_ = slot;
        totalShift_ += delta;
        // The new lines of one insert session all shift the lines outside
        // the front block, whose first slot stays the same: such updates add
        // up in the pending one and reach the tree together.
        if (pendingDelta_ == 0 || pendingSlot_ == slot) {
            pendingSlot_ = slot;
            pendingDelta_ += delta;
            return;
        }
        flushPending();
        pendingSlot_ = slot;
        pendingDelta_ = delta;
    }
    // Moves the pending update into the tree.
    void flushPending();
    // Drops every recorded shift and the tree's memory.
    void forgetShifts();
    // The shift of the updates in the tree alone.
    int64_t treeShift(int64_t slot) const;
    void grow(int64_t slot);
    // bytes at an address that is a multiple of alignment (a power of 2).
    void* allocate(size_t bytes, size_t alignment) {
        const uintptr_t mask = alignment - 1;
        const uintptr_t at = (reinterpret_cast<uintptr_t>(free_) + mask) & ~mask;
        if (at + bytes > reinterpret_cast<uintptr_t>(end_)) return allocateInNewBlock(bytes, alignment);
        free_ = reinterpret_cast<char*>(at + bytes);
        return reinterpret_cast<void*>(at);
    }
    void* allocateInNewBlock(size_t bytes, size_t alignment);
    // growText for a text that cannot grow where it is.
    char* moveText(char* text, size_t size, size_t n);
    // Frees every line and block.
    void freeAll();
    Entries lines_;
    // Blocks of memory for lines and texts, newest first; each begins with
    // the link to the one before it. A line or text is taken at free_.
    struct Block {
        Block* previous;
        size_t size;
    };
    Block* blocks_ = nullptr;
    char* free_ = nullptr;
    char* end_ = nullptr;
    size_t nextBlockSize_ = 0;
    uint64_t id_ = 0; // new at every start and clear (see CodeLineMark)
    int64_t frontSlot_ = 0; // slot of the front line (next front push: frontSlot_ - 1)
    int64_t backSlot_ = 0;  // slot after the back line
    // Fenwick tree over slots [top_ - n, top_), n = raw_.size(), indexed
    // from the top down: slot s is entry top_ - 1 - s. The new lines of
    // insert mode take ever lower slots, so the tree mostly grows at its
    // end, which keeps the entries it has.
    int64_t top_ = 0;
    // Updates and their sums stay far inside 32 bits (they count lines).
    using Counts = std::vector<int32_t, platform::BlockAllocator<int32_t>>;
    Counts raw_;
    Counts tree_;
    int64_t treeTotal_ = 0; // the sum of every update in the tree
    // The sum of the entries before entry r.
    int64_t prefix(size_t r) const {
        int64_t sum = 0;
        for (size_t i = r; i > 0; i -= i & (~i + 1)) sum += tree_[i];
        return sum;
    }
    // The lowest and the highest slot an update was ever recorded at, and
    // the sum of all updates: a slot below every update has no shift, a
    // slot at or above the highest has them all (the new lines of insert
    // mode go below every update, the lines added at the back above).
    int64_t lowUpdate_ = INT64_MAX;
    int64_t highUpdate_ = INT64_MIN;
    int64_t totalShift_ = 0;
    // The newest update, not yet in the tree (none while its delta is 0).
    int64_t pendingSlot_ = 0;
    int64_t pendingDelta_ = 0;
    // The last answer of treeShift (a new line's number is read and set
    // several times in a row); forgotten whenever the tree changes.
    mutable int64_t cachedSlot_ = 0;
    mutable int64_t cachedShift_ = 0;
    mutable bool cacheValid_ = false;
};

inline std::string_view CodeLine::keep(std::string_view t) const { return line.numbering_->keepText(t); }

inline LineNumber& LineNumber::operator=(int32_t value) {
    const int64_t shift = numbering_ ? numbering_->shiftAt(slot_) : 0;
    stored_ = static_cast<int32_t>(value - shift);
    return *this;
}

inline LineNumber::operator int32_t() const {
    const int64_t shift = numbering_ ? numbering_->shiftAt(slot_) : 0;
    return static_cast<int32_t>(stored_ + shift);
}

inline void CodeLine::attach(LineNumbering* numbering, int32_t slot, int32_t number) {
    line.numbering_ = numbering;
    line.slot_ = slot;
    line = number;
    if (form_ == CodeLineForm::FunctionHeader) {
        LineNumber& end = static_cast<FunctionHeaderLine*>(this)->endLine;
        const int32_t e = end;
        end.numbering_ = numbering;
        end.slot_ = slot;
        end = e;
    }
}

inline void LineNumbering::pushBack(CodeLine* line, int32_t number) {
    if (lines_.empty()) frontSlot_ = backSlot_;
    line->attach(this, static_cast<int32_t>(backSlot_), number);
    ++backSlot_;
    lines_.push_back(line);
}

inline void LineNumbering::pushFront(CodeLine* line, int32_t number) {
    if (lines_.empty()) backSlot_ = frontSlot_;
    --frontSlot_;
    line->attach(this, static_cast<int32_t>(frontSlot_), number);
    lines_.push_front(line);
}


// Factories: create a line of that class, register it in ctx.codeLines (at
// the back, or in insert mode at the front with the shift described above,
// frontCount and insertedCount growing by one) and return it. The line's
// number is still to be set by the caller.
InstructionLine* newInstructionLine(CompileContext& ctx);
LabelLine* newLabelLine(CompileContext& ctx);
VarLine* newVarLine(CompileContext& ctx);
FunctionHeaderLine* newFunctionHeaderLine(CompileContext& ctx);

// Convenience: an instruction line with its mnemonic and operands, numbered
// ctx.nextLine++ .
InstructionLine* emitInstruction(CompileContext& ctx, std::string_view mnemonic,
                                 std::initializer_list<OperandRef> operands = {});
// A label line numbered ctx.nextLine++ .
LabelLine* emitLabel(CompileContext& ctx, std::string_view labelName);

// Removes the most recently created line: in insert mode the front line, and
// every line outside the front block moves up by one (the caller then lowers
// frontCount); otherwise the last line, if any.
void removeNewestLine(CompileContext& ctx);

// In insert mode, moves every line outside the front block down by n (used
// when a line reserves several numbers, such as a function header).
void shiftOutsideLines(CompileContext& ctx, int32_t n);

// "Label" followed by a process-wide counter that is never reset.
std::string newLabelName();

// Writes every code line, in list order, into the line store.
void writeCodeLines(const CompileContext& ctx, SourceBuffer& store);

} // namespace GADRY_SCRIPT
