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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/BlockMemory.h"
#include "runtime/Value.h"

namespace GADRY_SCRIPT {

class Assembler;
class AsmCommand;
class LineNumbering;

// A growing array held in blocks of at most 64 KB: storage the allocator
// (or, for the blocks of a page or more of a large compile, the engine's
// block regions)
// serves and takes back for the objects made next, where one
// large array would be mapped and unmapped (and its pages touched afresh)
// on its own. A block is raw storage: an element is made when it is stored
// or grown to, so a block's pages are written only as far as it is filled.
// The first block is sized to the need given (reserve or resize, rounded
// up to a power of two; FirstCount elements, about 2 KB, without one) and
// doubles, moved when the allocator cannot extend it, until it is a full
// block: a short program's array takes a small piece of the heap, not 64 KB
// and the fresh page of the allocator's header just past them. Elements
// keep their positions, not their addresses, across pushes and growth.
template <class T>
class BlockArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "elements are made in place in raw blocks and never destroyed");
    static_assert(alignof(T) <= alignof(std::max_align_t), "blocks come from malloc");

    static constexpr size_t shiftFor() {
        size_t s = 0;
        while ((size_t{2} << s) * sizeof(T) <= 65536) ++s;
        return s;
    }

public:
    BlockArray() = default;
    BlockArray(const BlockArray&) = delete;
    BlockArray& operator=(const BlockArray&) = delete;
    ~BlockArray() { releaseFirst(); }

    static constexpr size_t Shift = shiftFor();
    static constexpr size_t PerBlock = size_t{1} << Shift;
    static constexpr size_t FirstCount = PerBlock >= 32 ? PerBlock / 32 : 1;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return blocks_[i >> Shift][i & (PerBlock - 1)]; }
    const T& operator[](size_t i) const { return blocks_[i >> Shift][i & (PerBlock - 1)]; }
    T& back() { return (*this)[size_ - 1]; }
    // (Kept inline: the store is a few instructions, the new block out of
    // line.)
    [[gnu::always_inline]] T& push_back(const T& v) {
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
    // Sizes the first block, taken at the first store, for n elements
    // (rounded up to a power of two, at most a full block), when nothing is
    // stored yet.
    void reserve(size_t n) {
        if (!blocks_.empty()) return;
        size_t count = FirstCount;
        while (count < n && count < PerBlock) count *= 2;
        firstCount_ = count;
    }
    // Grows to n elements (the new ones default-initialised).
    void resize(size_t n) {
        if (n > 0) {
            if (blocks_.empty()) {
                reserve(n);
                newFirstBlock(firstCount_);
            }
            if (firstCount_ < n && firstCount_ < PerBlock) growFirstBlock(n);
        }
        while (blocks_.size() * PerBlock < n) pushFullBlock();
        for (size_t i = size_; i < n; ++i) ::new (static_cast<void*>(&(*this)[i])) T;
        size_ = n;
        next_ = end_ = nullptr;
    }
    // Frees the blocks that hold only elements before position i, for a
    // reader that goes through the array once: those elements must not be
    // read again (the size stays; later elements keep their positions).
    void releaseBefore(size_t i) {
        for (size_t b = i >> Shift; released_ < b && released_ < blocks_.size(); ++released_) {
            if (released_ == 0) releaseFirst();
            else blocks_[released_].reset();
        }
    }

private:
    // Points next_ at the place of element size_ (in a new block when the
    // last is full) and end_ at the end of its block.
    [[gnu::noinline]] void nextBlock() {
        const size_t b = size_ >> Shift;
        if (b == 0) {
            if (blocks_.empty()) newFirstBlock(firstCount_ != 0 ? firstCount_ : FirstCount);
            else if (size_ == firstCount_) growFirstBlock(size_ + 1);
            next_ = blocks_[0].get() + size_;
            end_ = blocks_[0].get() + firstCount_;
            return;
        }
        if (b == blocks_.size()) pushFullBlock();
        T* block = blocks_[b].get();
        next_ = block + (size_ & (PerBlock - 1));
        end_ = block + PerBlock;
    }
    [[gnu::noinline]] void newFirstBlock(size_t count) {
        blocks_.push_back(newBlock(count));
        firstCount_ = count;
    }
    // Doubles the first block until it holds n elements (at most a full
    // block); its elements are moved with it.
    [[gnu::noinline]] void growFirstBlock(size_t n) {
        size_t count = firstCount_;
        while (count < n && count < PerBlock) count *= 2;
        if (count > PerBlock) count = PerBlock;
        T* const old = blocks_[0].get();
        const size_t bytes = count * sizeof(T);
        void* moved = bytes >= RegionFrom ? platform::takeRegionBlock(bytes) : nullptr;
        if (moved == nullptr && !platform::blockInRegion(old)) {
            moved = std::realloc(old, bytes);
            if (moved == nullptr) throw std::bad_alloc();
            blocks_[0].release();
        } else {
            if (moved == nullptr) moved = std::malloc(bytes);
            if (moved == nullptr) throw std::bad_alloc();
            const size_t kept = size_ < firstCount_ ? size_ : firstCount_;
            std::memcpy(moved, static_cast<const void*>(old), kept * sizeof(T));
            freeBlock(blocks_[0].release(), firstCount_ * sizeof(T));
        }
        blocks_[0].reset(static_cast<T*>(moved));
        firstCount_ = count;
    }

    // Blocks of a page or more come from the engine's block regions where
    // it has them (in a large compile), every other block from malloc (a
    // first block there may grow by realloc). A block goes back with its
    // size: the first one's is firstCount_ elements (releaseFirst), every
    // other one is full.
    static constexpr size_t FullBytes = PerBlock * sizeof(T);
    static constexpr size_t RegionFrom = 4096;
    struct FreeBlock {
        void operator()(T* block) const { freeBlock(block, FullBytes); }
    };
    [[gnu::noinline]] static void freeBlock(T* block, size_t bytes) noexcept {
        if (!platform::giveRegionBlock(block, bytes)) std::free(block);
    }
    void releaseFirst() noexcept {
        if (!blocks_.empty() && blocks_[0]) freeBlock(blocks_[0].release(), firstCount_ * sizeof(T));
    }
    using Block = std::unique_ptr<T[], FreeBlock>;
    static Block newBlock(size_t count) {
        const size_t bytes = count * sizeof(T);
        void* memory = bytes >= RegionFrom ? platform::takeRegionBlock(bytes) : nullptr;
        if (memory == nullptr) memory = std::malloc(bytes);
        if (memory == nullptr) throw std::bad_alloc();
        return Block(static_cast<T*>(memory));
    }
    [[gnu::noinline]] void pushFullBlock() {
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
        blocks_.push_back(newBlock(PerBlock));
    }

    std::vector<Block> blocks_;
    size_t size_ = 0;
    size_t firstCount_ = 0;  // room in the first block, in elements (the room wanted before it is taken)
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
