// Assembling the compiler's code lines as they are, without their text.
//
// The lines are taken in the order their text would have in the line store
// (by line number; lines on one line number in list order) and every
// statement is handled as the assembler handles it in the text: the same
// tables, the same instruction objects with the same operand records, the
// same string table and label targets. Only the forms the compiler writes
// in the normal case are taken; on anything else (a word the text would cut
// or classify otherwise, a gap in the line numbers, a statement the
// assembler would refuse) nothing is reported and the caller assembles the
// written text instead, which gives the assembler's own messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/Value.h"

namespace GADRY_SCRIPT {

class Assembler;
class AsmCommand;
class LineNumbering;

// A growing array held in blocks of at most 64 KB: storage the allocator
// serves from its heap and takes back for the objects made next, where one
// large array would be mapped and unmapped (and its pages touched afresh)
// on its own. A block is raw storage: an element is made when it is stored
// or grown to, so a block's pages are written only as far as it is filled
// (a short program touches a page of its first block, not all sixteen).
template <class T>
class BlockArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are made in place in raw blocks and never destroyed");
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks come from operator new");

    static constexpr size_t shiftFor() {
        size_t s = 0;
        while ((size_t{2} << s) * sizeof(T) <= 65536) ++s;
        return s;
    }

public:
    static constexpr size_t Shift = shiftFor();
    static constexpr size_t PerBlock = size_t{1} << Shift;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return blocks_[i >> Shift][i & (PerBlock - 1)]; }
    const T& operator[](size_t i) const { return blocks_[i >> Shift][i & (PerBlock - 1)]; }
    T& back() { return (*this)[size_ - 1]; }
    T& push_back(const T& v) {
        if (next_ == end_) nextBlock();
        ++size_;
        return *::new (static_cast<void*>(next_++)) T(v);
    }
    // f(element) for every element in order.
    template <class F>
    void forEach(F&& f) const {
        for (size_t b = 0, left = size_; left > 0; ++b) {
            const size_t n = left < PerBlock ? left : PerBlock;
            const T* block = blocks_[b].get();
            for (size_t i = 0; i < n; ++i) f(block[i]);
            left -= n;
        }
    }
    // Grows to n elements (the new ones default-initialised).
    void resize(size_t n) {
        while (blocks_.size() * PerBlock < n) blocks_.push_back(newBlock());
        for (size_t i = size_; i < n; ++i) ::new (static_cast<void*>(&(*this)[i])) T;
        size_ = n;
        next_ = end_ = nullptr;
    }
    // Frees the blocks that hold only elements before position i, for a
    // reader that goes through the array once: those elements must not be
    // read again (the size stays; later elements keep their positions).
    void releaseBefore(size_t i) {
        for (size_t b = i >> Shift; released_ < b && released_ < blocks_.size(); ++released_) blocks_[released_].reset();
    }

private:
    // Points next_ at the place of element size_ (in a new block when the
    // last is full) and end_ at the end of its block.
    [[gnu::noinline]] void nextBlock() {
        if ((size_ >> Shift) == blocks_.size()) blocks_.push_back(newBlock());
        T* block = blocks_[size_ >> Shift].get();
        next_ = block + (size_ & (PerBlock - 1));
        end_ = block + PerBlock;
    }

    struct FreeBlock {
        void operator()(T* block) const { ::operator delete(static_cast<void*>(block)); }
    };
    using Block = std::unique_ptr<T[], FreeBlock>;
    static Block newBlock() { return Block(static_cast<T*>(::operator new(PerBlock * sizeof(T)))); }

    std::vector<Block> blocks_;
    size_t size_ = 0;
    size_t released_ = 0;  // blocks freed by releaseBefore
    // Where push_back puts the next element, and the end of its block.
    T* next_ = nullptr;
    T* end_ = nullptr;
};

// A program taken from code lines, its instructions not yet made: each
// instruction's prototype and its operand records as the instruction stores
// them (Instruction::appendOperand), packed. The records of an instruction
// follow those of the one before it; its prototype is the registry entry at
// that position.
struct TakenInstruction {
    uint16_t prototype;
    uint16_t recordCount;
};
// An operand record in a quarter of the space: a record as the intake
// stores it holds its kind and at most one of intValue, offset and
// floatValue / stringIndex / chunkIndex ("other": floatValue for a Float
// record, stringIndex for a String record, chunkIndex for every other
// kind); which one is kept with the kind. A UserData record has intValue
// and chunkIndex both the value; a Name record's value is the index of its
// name in TakenProgram::nameSpans.
struct PackedRecord {
    enum Field : uint32_t { None = 0, IntValue = 1, Offset = 2, Other = 3 };
    static constexpr uint32_t FieldShift = 28;
    static constexpr uint32_t KindMask = (1u << FieldShift) - 1;

    uint32_t head = ValueKind::Null;  // the kind, the Field above it
    int32_t value = 0;

    uint32_t kind() const { return head & KindMask; }
    // Fills a fresh record (kind Null, every field zero) with it (a Name
    // record as the kind only).
    void unpack(Value& v) const;
};
// Where a Name record's text lies in TakenProgram::names.
struct NameSpan {
    uint32_t offset;
    uint32_t length;
};
struct TakenProgram {
    BlockArray<TakenInstruction> instructions;
    BlockArray<PackedRecord> records;
    std::string names;
    std::vector<NameSpan> nameSpans;
};

// Fills a new assembler (nothing assembled, empty text) from the code lines:
// every table as assembling their text fills it, the instructions kept in
// assembler.takenProgram until assemble() makes them (so that the code
// lines can be freed first); marks it takenFromCodeLines. False when the
// lines hold anything that must go through the text; the assembler is then
// left half filled, and the caller starts it over (Assembler::startOver)
// before writing the text.
bool assembleCodeLines(Assembler& assembler, const LineNumbering& lines);

// Makes the instructions of assembler.takenProgram, in order, into
// assembler.code (prepared), and drops the taken program.
void buildTakenInstructions(Assembler& assembler);

// Whether the script entry points hand code lines over directly (the
// default) or always as text; for tests that compare the two.
void setCodeLineIntake(bool direct);
bool codeLineIntakeDirect();

// How many hand-overs took the code lines directly, and how many went
// through the text because the lines could not be taken so.
struct CodeLineIntakeCounts {
    uint64_t direct = 0;
    uint64_t throughText = 0;
};
CodeLineIntakeCounts codeLineIntakeCounts();
void countCodeLineIntake(bool direct);

} // namespace GADRY_SCRIPT
