// The string table of a loaded program: texts that String values designate by
// position. Entries are never moved while the state lives, so the characters
// of an entry stay at the same address (until SetChar changes the entry in
// place). An entry that no value designates any more may be released between
// runs (runtime/Reclaim.h); a later append takes its position again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace GADRY_SCRIPT {

[[noreturn]] void stringIndexOutOfRange();  // "runtime error: string index out of range"

class StringTable {
public:
    StringTable() = default;
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // The position of the first entry equal to text, or a new last entry.
    int32_t intern(std::string_view text);
    // Always a new last entry.
    int32_t append(std::string_view text);
    // append, taking the text over.
    int32_t adopt(std::string&& text);
    // append of a followed by b, built in the new entry (a and b may be
    // entries of the table).
    int32_t appendJoined(std::string_view a, std::string_view b);
    // append of the one-character text c.
    int32_t appendChar(char c) {
        const int32_t i = newEntry();
        at(static_cast<uint32_t>(i)).push_back(c);
        filled(i);
        return i;
    }
    // Replaces the table (linking, loading).
    void assign(const std::vector<std::string>& texts);

    int32_t size() const { return count_; }
    bool valid(int32_t i) const { return static_cast<uint32_t>(i) < static_cast<uint32_t>(count_); }
    // Unchecked access.
    const std::string& operator[](int32_t i) const { return at(static_cast<uint32_t>(i)); }
    // Checked access: a position outside the table is the fatal error
    // "runtime error: string index out of range".
    const std::string& get(int32_t i) const {
        if (!valid(i)) [[unlikely]]
            stringIndexOutOfRange();
        return at(static_cast<uint32_t>(i));
    }
    const char* c_str(int32_t i) const { return get(i).c_str(); }

    // Writes byte c at pos of entry i in place. A zero byte ends the text
    // there. A position outside the text (0 .. length-1) or an entry outside
    // the table is the fatal error "runtime error: string index out of range".
    void setChar(int32_t i, int32_t pos, char c);

    // Entries below fixedCount() are the program's literals (the texts given
    // to assign); they are never released.
    int32_t fixedCount() const { return fixed_; }
    bool released(int32_t i) const {
        const uint32_t k = static_cast<uint32_t>(i);
        return blocks_[k >> BlockShift]->released[k & (BlockSize - 1)] != 0;
    }
    // Frees the text of entry i (which no value may designate) and lets a
    // later append or intern take position i.
    void release(int32_t i);
    // release of every entry from fixedCount() on that is not released and
    // for which marked(position) is false, in ascending order (so the free
    // positions come out as from release called in that order).
    template <class Marked>
    void releaseUnmarked(const Marked& marked) {
        const uint32_t first = static_cast<uint32_t>(fixed_);
        const uint32_t end = static_cast<uint32_t>(count_);
        for (uint32_t b = first >> BlockShift; (b << BlockShift) < end; ++b) {
            Block& blk = *blocks_[b];
            const uint32_t base = b << BlockShift;
            const uint32_t lo = base < first ? first - base : 0;
            const uint32_t hi = end - base < BlockSize ? end - base : BlockSize;
            for (uint32_t k = lo; k < hi; ++k)
                if (!blk.released[k] && !marked(static_cast<int32_t>(base + k))) releaseEntry(blk, k, base + k);
        }
    }
    // Entries added since the count was last reset.
    int32_t addedCount() const { return added_; }
    void resetAddedCount() { added_ = 0; }

    // While a program runs, the entries no value can reach are released
    // from time to time (runtime/Reclaim.h): due once the appends since the
    // last time outnumber the work that release took (and MinAppends), so
    // that it costs a constant per appended entry.
    bool releaseDue() const { return sinceRelease_ >= releaseAt_; }
    void releasedUnreachable(int64_t work) {
        sinceRelease_ = 0;
        releaseAt_ = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(work, MinAppends), INT32_MAX));
    }
    static constexpr int32_t MinAppends = 4096;

private:
    // Entries live in blocks that never move, so an entry (and the
    // characters of a short text kept inside it) stays at its address.
    static constexpr uint32_t BlockShift = 8;
    static constexpr uint32_t BlockSize = 1u << BlockShift;
    // The capacity of a string that keeps its characters inside itself.
    static inline const size_t ShortCapacity = std::string().capacity();
    struct Block {
        // Only the flags are cleared (a value-initialised block would be
        // cleared as a whole first). A released entry holds nothing (release
        // leaves it an empty short text), so the destructor passes it by
        // without touching it.
        Block() {
            std::fill(released, released + BlockSize, uint8_t{0});
            for (uint32_t k = 0; k < BlockSize; ++k) std::construct_at(slot(k));
        }
        ~Block() {
            for (uint32_t k = 0; k < BlockSize; ++k)
                if (!released[k]) std::destroy_at(slot(k));
        }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        std::string* slot(uint32_t k) { return reinterpret_cast<std::string*>(storage + k * sizeof(std::string)); }
        std::string& text(uint32_t k) { return *std::launder(slot(k)); }

        alignas(std::string) unsigned char storage[BlockSize * sizeof(std::string)];
        uint8_t released[BlockSize];
        int32_t nextFree[BlockSize];  // of a released entry: the one released before it, or -1
    };
    std::vector<std::unique_ptr<Block>> blocks_;
    int32_t count_ = 0;
    std::string& at(uint32_t i) const { return blocks_[i >> BlockShift]->text(i & (BlockSize - 1)); }
    uint8_t& releasedFlag(uint32_t i) { return blocks_[i >> BlockShift]->released[i & (BlockSize - 1)]; }
    int32_t& nextFree(uint32_t i) { return blocks_[i >> BlockShift]->nextFree[i & (BlockSize - 1)]; }
    // The position for a new entry (a released one or a new last one), its
    // text empty (a short-text string with nothing in it); the caller fills
    // it and then calls filled().
    int32_t newEntry() {
        ++added_;
        ++sinceRelease_;
        if (freeHead_ >= 0) {
            // The position released last.
            const uint32_t i = static_cast<uint32_t>(freeHead_);
            Block& blk = *blocks_[i >> BlockShift];
            const uint32_t k = i & (BlockSize - 1);
            freeHead_ = blk.nextFree[k];
            blk.released[k] = 0;
            return static_cast<int32_t>(i);
        }
        if ((static_cast<uint32_t>(count_) & (BlockSize - 1)) != 0) [[likely]]
            return count_++;
        return newEntrySlow();
    }
    int32_t newEntrySlow();
    // release of entry i (in block blk at k), which is valid, not released
    // and not a literal.
    void releaseEntry(Block& blk, uint32_t k, uint32_t i) {
        std::string& e = blk.text(k);
        if (i < indexed_ && indexValid_) [[unlikely]]
            unindex(e, static_cast<int32_t>(i));
        // A short text is emptied in place; a long one is destroyed and made
        // afresh (its memory goes back): either way the entry is an empty
        // short text again (what newEntry hands out).
        if (e.capacity() <= ShortCapacity) {
            e.clear();
        } else {
            std::destroy_at(&e);
            std::construct_at(&e);
        }
        blk.released[k] = 1;
        blk.nextFree[k] = freeHead_;
        freeHead_ = static_cast<int32_t>(i);
    }
    // The index's key views the entry's characters: it goes first.
    void unindex(const std::string& e, int32_t i);
    // A reused position that the index has passed already is indexed here.
    void filled(int32_t i) {
        if (static_cast<size_t>(i) < indexed_) [[unlikely]]
            indexReused(i);
    }
    void indexReused(int32_t i);

    // The released positions as a stack threaded through nextFree: the last
    // released is taken first; -1 when there is none.
    int32_t freeHead_ = -1;
    int32_t fixed_ = 0;
    int32_t added_ = 0;
    int32_t sinceRelease_ = 0;
    int32_t releaseAt_ = MinAppends;
    // First position of each text, for intern: covers entries below
    // indexed_; rebuilt after setChar.
    std::unordered_map<std::string_view, int32_t> index_;
    size_t indexed_ = 0;
    bool indexValid_ = true;
    void rebuildIndex();
};

} // namespace GADRY_SCRIPT
