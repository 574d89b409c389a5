// SourceBuffer: the line store shared by the script compiler (the script's
// source, read by line index and column) and the assembler (the assembly text
// the code lines write). Up to MaxLines lines, each held in its own zero-filled
// buffer of LineBytes bytes (LineBytes - 1 characters and a terminating NUL).
// The line buffers are cut from large zero-filled blocks that the store owns,
// so that a text of many short lines costs a few allocations, not one per
// line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace GADRY_SCRIPT {

// The bytes of an eight-byte word read from memory on a little-endian
// machine that equal c, each as its high bit: the lowest bit set is always
// the first such byte; above it a borrow can mark others falsely, but none
// is missed.
constexpr uint64_t byteMatches(uint64_t word, char c) noexcept {
    constexpr uint64_t ones = 0x0101010101010101u;
    const uint64_t x = word ^ (ones * static_cast<unsigned char>(c));
    return (x - ones) & ~x & 0x8080808080808080u;
}

class PhysicalLineReader;

class SourceBuffer {
public:
    static constexpr int MaxLines = 20000;
    static constexpr int LineBytes = 4096;
    static constexpr int MaxLineLength = LineBytes - 1;

    SourceBuffer();
    ~SourceBuffer();
    SourceBuffer(const SourceBuffer&) = delete;
    SourceBuffer& operator=(const SourceBuffer&) = delete;

    // Lines stored so far while a file is loading: the index of the next line.
    int32_t loadedCount = 0;
    // Number of lines the lexers may read (indexes 0 .. lineCount - 1). Set
    // by the store's own operations only (they count a change in version()).
    int32_t lineCount = 0;
    // A block comment is open (survives across lines and files).
    bool inBlockComment = false;
    // The line just stored ended in a backslash: the next physical line joins it.
    bool joinPending = false;
    // Growable store: lines hold their whole text however long it gets, and
    // line indexes are not bound to MaxLines (the compiler's sources and the
    // assembly text it writes; script files keep their own MaxLines check).
    bool growable = false;

    // Makes sure line `index` exists and appends `text` to it; raises
    // lineCount to index + 1 if it was lower. An index outside 0 .. MaxLines-1
    // or a line that would pass MaxLineLength characters is a fatal error.
    void appendToLine(int index, std::string_view text);
    // appendToLine of a text of n characters that the caller then writes at
    // the returned address (the n characters after the line's old text;
    // the terminating NUL is in place).
    char* appendSpace(int index, size_t n);

    // Loads a script file (skipping its first skipLines physical lines) at
    // loadedCount; returns the number of lines added. Defined with the
    // compiler's source loading. A growable store reads the file into
    // blocks it keeps and leaves most lines where they stand in them.
    int loadFile(const char* path, int skipLines);

    // At least this many bytes after the NUL that ends a line's text may be
    // read (they hold anything), so that a scan may read a line eight bytes
    // at a time: the blocks the lines are cut from or read into end in
    // that many spare zero bytes, and an empty text is noText.
    static constexpr size_t ReadableAfterLine = 7;
    static constexpr char noText[ReadableAfterLine + 1] = {};

    // Line `index` as a NUL-terminated string; an empty one (noText) for a
    // line never stored or an index outside the buffer.
    const char* line(int index) const noexcept {
        // A negative index converts to one past every slot.
        const size_t slot = static_cast<unsigned>(index);
        if (slot >= lines.size()) return noText;
        const char* text = lines[slot];
        return text ? text : noText;
    }
    // True when line `index` has been allocated.
    bool hasLine(int index) const noexcept {
        const size_t slot = static_cast<unsigned>(index);
        return slot < lines.size() && lines[slot] != nullptr;
    }
    // Line `index`, allocated zero-filled on first use (fatal error for an
    // index outside the buffer). The caller keeps the text within
    // MaxLineLength characters.
    char* lineBuffer(int index);
    // Replaces the text of line `index` (allocating it); the same limits as
    // appendToLine, but lineCount is left alone.
    void setLine(int index, std::string_view text);
    // Length of line `index` (0 for a missing line).
    int lineLength(int index) const noexcept;

    // Frees every line and resets all counters and flags.
    void clear() noexcept;

    // False only when no stored line can hold a '#' or a '"' (every line
    // came from a file read into the store's blocks, or from texts stored
    // whole, and none holds either): the "#define" pass has nothing to do.
    bool mayHoldMarks() const noexcept { return mayHoldMarks_; }

    // Counts the changes of the stored text (every store, replacement and
    // clear) and of lineCount, so that what was read from the lines can be
    // known current.
    uint64_t version() const noexcept { return version_; }

    // The line buffers, a slot for each index up to the highest stored so
    // far; a slot is null until its line is first stored. They point into
    // blocks_.
    std::vector<char*> lines;

private:
    uint64_t version_ = 0;
    bool mayHoldMarks_ = false;
    // mayHoldMarks_ set when text holds a '#' or a '"'.
    void noteMarks(std::string_view text) noexcept;
    // Loading a file (see loadFile). Each physical line is stored as its
    // text's own buffer or, where the text lies in a block the file was read
    // into with a byte after it that no other line holds, in place.
    struct LoadState {
        int joinCount = 0;        // physical lines joined into the open line
        std::string joined;       // the open line and the next physical one
        std::string uncommented;  // a text with comments taken out
    };
    // One physical line at loadedCount (joined to the line open there, if
    // any); writableEnd is the end of the bytes it may write a NUL into
    // where it stands (null: copied always).
    void storePhysicalLine(std::string_view physical, const char* writableEnd, LoadState& state);
    // The end of a load: a line left open by a last backslash is complete.
    void finishLoad(LoadState& state);
    // The lines of a file read one physical line after another (each copied).
    int loadLines(PhysicalLineReader& reader, int skipLines);
    // The lines of an open file of about `size` bytes (0: not known), read
    // into blocks of the store where they stay (a line that runs past a
    // block's end moves to the next block); each block has ReadSlack
    // zero bytes after the bytes read into it.
    int loadText(std::FILE* file, size_t size, int skipLines);
    // The lines from p up to end, read into a block (every one but the
    // last ends in a line feed or is a piece of MaxRead bytes); slackAfter
    // tells that the bytes from end on are the block's slack. The first
    // physical lines up to skipLines in all (counted in skipped) are passed
    // over.
    void storeReadLines(char* p, char* end, bool slackAfter, int& skipped, int skipLines, LoadState& state);
    static constexpr size_t ReadBlockBytes = 64 * 1024;
    static constexpr size_t ReadSlack = 8;
    static_assert(ReadSlack >= ReadableAfterLine + 1, "the last line read into a block ends in its slack");
    static constexpr size_t BlockSlack = 8;
    static_assert(BlockSlack >= ReadableAfterLine, "a line at a block's end is followed by its slack");
    // Line index is the `bytes` bytes at `at` (a text and its terminating
    // NUL), written where they stand; the line must not exist yet.
    void placeLine(int index, char* at, size_t bytes) {
        if (static_cast<size_t>(index) == lines.size() && lines.size() < lines.capacity()) {
            // The next line of the store, its slot reserved (loading stores
            // one after another); its text fills its bytes, which is what
            // a line without a recorded capacity has.
            ++version_;
            lines.push_back(at);
            return;
        }
        placeLineSlow(index, at, bytes);
    }
    void placeLineSlow(int index, char* at, size_t bytes);
    // The file bytes that loadFile reserves line slots for at most.
    static constexpr size_t MaxReservedBytes = size_t{8} << 20;
    // An uninitialised block of `bytes` bytes that lives as long as the
    // store (or until clear).
    char* newRawBlock(size_t bytes);
    // Zero-filled storage the line buffers are cut from.
    // (calloc: memory fresh from the system is known to be zero and is not
    // cleared again.)
    struct FreeBlock {
        void operator()(char* p) const noexcept;
    };
    std::vector<std::unique_ptr<char, FreeBlock>> blocks_;
    // A zero-filled block of `bytes` bytes appended to blocks_ (and
    // BlockSlack spare zero bytes after them).
    char* newBlock(size_t bytes);
    char* blockNext_ = nullptr;
    size_t blockLeft_ = 0;
    // A zero-filled buffer of `bytes` bytes that lives as long as the store
    // (or until clear).
    char* allocate(size_t bytes) {
        bytes = (bytes + 15) & ~size_t{15};
        if (bytes > blockLeft_ || bytes > LargeBytes) return allocateSlow(bytes);
        char* buffer = blockNext_;
        blockNext_ += bytes;
        blockLeft_ -= bytes;
        return buffer;
    }
    static constexpr size_t BlockBytes = 64 * 1024;
    static constexpr size_t LargeBytes = BlockBytes / 4;
    // allocate of a size rounded up to 16 bytes that the current block
    // cannot serve.
    char* allocateSlow(size_t bytes);
    // Bytes of the line buffers of a growable store, by index; a line past
    // the end or with 0 has not had its capacity recorded (one placed where
    // the file was read: its text and the NUL fill it). Never longer than
    // lines.
    std::vector<int32_t> capacities_;
    // The bytes line index (which exists) may hold: at least its text and
    // the NUL.
    size_t capacityOf(int index) const noexcept;
    // Records the bytes of line index's buffer (its slot exists).
    void setCapacity(int index, size_t bytes);
    // Makes line index hold at least `bytes` bytes, keeping its text.
    char* reserveLine(int index, size_t bytes);
    // Makes the slot of line index exist (fatal error outside the store).
    void ensureSlot(int index) {
        if (index < 0 || index >= static_cast<int>(lines.size()) || (index >= MaxLines && !growable))
            growSlots(index);
    }
    void growSlots(int index);
    // A new line of a growable store: one zero-filled buffer of at least
    // `bytes` bytes, its capacity recorded.
    char* newGrowableLine(int index, size_t bytes);
};

} // namespace GADRY_SCRIPT
