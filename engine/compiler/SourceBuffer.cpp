#include "compiler/SourceBuffer.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

// Line slots are made as lines are first stored.
SourceBuffer::SourceBuffer() = default;

SourceBuffer::~SourceBuffer() = default;

void SourceBuffer::FreeBlock::operator()(char* p) const noexcept { std::free(p); }

char* SourceBuffer::newBlock(size_t bytes) {
    blocks_.reserve(blocks_.size() + 1);
    char* block = static_cast<char*>(std::calloc(bytes + BlockSlack, 1));  // zero-filled
    if (block == nullptr) throw std::bad_alloc();
    blocks_.emplace_back(block);
    return block;
}

char* SourceBuffer::newRawBlock(size_t bytes) {
    blocks_.reserve(blocks_.size() + 1);
    char* block = static_cast<char*>(std::malloc(bytes != 0 ? bytes : 1));
    if (block == nullptr) throw std::bad_alloc();
    blocks_.emplace_back(block);
    return block;
}

void SourceBuffer::placeLineSlow(int index, char* at, size_t bytes) {
    ++version_;
    if (static_cast<size_t>(index) == lines.size()) {
        // The next line of the store (loading stores one after another).
        lines.push_back(at);
        return;
    }
    ensureSlot(index);
    lines[index] = at;
    if (static_cast<size_t>(index) < capacities_.size()) capacities_[index] = static_cast<int32_t>(bytes);
}

size_t SourceBuffer::capacityOf(int index) const noexcept {
    const size_t slot = static_cast<size_t>(index);
    const int32_t recorded = slot < capacities_.size() ? capacities_[slot] : 0;
    return recorded != 0 ? static_cast<size_t>(recorded) : std::strlen(lines[slot]) + 1;
}

void SourceBuffer::setCapacity(int index, size_t bytes) {
    const size_t slot = static_cast<size_t>(index);
    if (slot >= capacities_.size()) capacities_.resize(slot + 1, 0);
    capacities_[slot] = static_cast<int32_t>(bytes);
}

char* SourceBuffer::allocateSlow(size_t bytes) {
    if (bytes > LargeBytes) {
        // A large buffer gets a block of its own.
        return newBlock(bytes);
    }
    // The first blocks are small (a short script touches little memory);
    // they double up to BlockBytes.
    const size_t shift = blocks_.size() < 4 ? blocks_.size() : 4;
    // With 0, 1, 2, 3 and then 4 or more blocks held, this gives 4096, 8192, 16384, 32768 and
    // 65536 bytes.
    size_t blockBytes = (BlockBytes / 16) << shift;
    if (blockBytes < bytes) blockBytes = bytes;
    // What was left of the previous block is given up here; it stays owned but unused until clear.
    blockNext_ = newBlock(blockBytes);
    blockLeft_ = blockBytes;
    char* buffer = blockNext_;
    blockNext_ += bytes;
    blockLeft_ -= bytes;
    return buffer;
}

void SourceBuffer::growSlots(int index) {
    if (index < 0 || (index >= MaxLines && !growable)) fatalError("error: code line num out of range!");
    // Slots up to the index: the vector's own growth keeps this linear, and
    // no slot past the index is cleared before it is wanted.
    if (index >= static_cast<int>(lines.size())) lines.resize(static_cast<size_t>(index) + 1);
}

char* SourceBuffer::newGrowableLine(int index, size_t bytes) {
    ensureSlot(index);
    size_t capacity = 32;
    while (capacity < bytes) capacity *= 2;
    char* buffer = allocate(capacity);  // zero-filled
    lines[index] = buffer;
    setCapacity(index, capacity);
    return buffer;
}

void SourceBuffer::noteMarks(std::string_view text) noexcept {
    if (mayHoldMarks_ || text.empty()) return;
    if (std::memchr(text.data(), '#', text.size()) != nullptr || std::memchr(text.data(), '"', text.size()) != nullptr)
        mayHoldMarks_ = true;
}

char* SourceBuffer::lineBuffer(int index) {
    ++version_;
    // The caller writes what it likes.
    mayHoldMarks_ = true;
    ensureSlot(index);
    if (!lines[index]) lines[index] = allocate(LineBytes);  // zero-filled
    return lines[index];
}

char* SourceBuffer::reserveLine(int index, size_t bytes) {
    if (index >= 0 && !hasLine(index)) {
        // A growable store sizes a new line to its text: most lines are
        // short, and a full LineBytes buffer per line costs more than the
        // text itself.
        return newGrowableLine(index, bytes);
    }
    char* buffer = lineBuffer(index);
    size_t capacity = capacityOf(index);
    if (bytes <= capacity) return buffer;
    while (capacity < bytes) capacity *= 2;
    char* bigger = allocate(capacity);  // zero-filled; the old buffer stays unused
    std::memcpy(bigger, buffer, std::strlen(buffer));
    lines[index] = bigger;
    setCapacity(index, capacity);
    return bigger;
}

int SourceBuffer::lineLength(int index) const noexcept {
    return static_cast<int>(std::strlen(line(index)));
}

void SourceBuffer::appendToLine(int index, std::string_view text) {
    ++version_;
    noteMarks(text);
    if (growable && index >= 0 && !hasLine(index)) {
        // A new line of a growable store: one buffer sized to the text.
        char* buffer = newGrowableLine(index, text.size() + 1);
        if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
        if (lineCount < index + 1) lineCount = index + 1;
        return;
    }
    if (growable) {
        size_t used = std::strlen(line(index));
        char* buffer = reserveLine(index, used + text.size() + 1);
        if (!text.empty()) std::memcpy(buffer + used, text.data(), text.size());
        buffer[used + text.size()] = '\0';
        if (lineCount < index + 1) lineCount = index + 1;
        return;
    }
    char* buffer = lineBuffer(index);
    size_t used = std::strlen(buffer);
    if (used + text.size() > static_cast<size_t>(MaxLineLength))
        fatalError("error: line %d is longer than %d characters", index + 1, MaxLineLength);
    if (!text.empty()) std::memcpy(buffer + used, text.data(), text.size());
    buffer[used + text.size()] = '\0';
    if (lineCount < index + 1) lineCount = index + 1;
}

char* SourceBuffer::appendSpace(int index, size_t n) {
    ++version_;
    mayHoldMarks_ = true;
    char* at;
    if (growable && index >= 0 && !hasLine(index)) {
        at = newGrowableLine(index, n + 1);
    } else if (growable) {
        size_t used = std::strlen(line(index));
        char* buffer = reserveLine(index, used + n + 1);
        buffer[used + n] = '\0';
        at = buffer + used;
    } else {
        char* buffer = lineBuffer(index);
        size_t used = std::strlen(buffer);
        if (used + n > static_cast<size_t>(MaxLineLength))
            fatalError("error: line %d is longer than %d characters", index + 1, MaxLineLength);
        buffer[used + n] = '\0';
        at = buffer + used;
    }
    if (lineCount < index + 1) lineCount = index + 1;
    return at;
}

void SourceBuffer::setLine(int index, std::string_view text) {
    ++version_;
    noteMarks(text);
    if (growable) {
        char* buffer;
        if (index >= 0 && static_cast<size_t>(index) < lines.size() && lines[index] == nullptr) {
            // A new line whose slot exists (loading a file stores one after
            // another): its buffer sized as newGrowableLine sizes it.
            const size_t bytes = text.size() + 1;
            const size_t capacity = bytes <= 32 ? 32 : std::bit_ceil(bytes);
            buffer = allocate(capacity);  // zero-filled
            lines[index] = buffer;
            setCapacity(index, capacity);
        } else {
            buffer = reserveLine(index, text.size() + 1);
        }
        if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\0';
        return;
    }
    if (text.size() > static_cast<size_t>(MaxLineLength))
        fatalError("error: line %d is longer than %d characters", index + 1, MaxLineLength);
    char* buffer = lineBuffer(index);
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    std::memset(buffer + text.size(), 0, LineBytes - text.size());
}

void SourceBuffer::clear() noexcept {
    ++version_;
    lines.clear();  // every slot made again (null) as its line is stored
    blocks_.clear();
    blockNext_ = nullptr;
    blockLeft_ = 0;
    capacities_.clear();
    loadedCount = 0;
    lineCount = 0;
    mayHoldMarks_ = false;
    inBlockComment = false;
    joinPending = false;
}

} // namespace GADRY_SCRIPT
