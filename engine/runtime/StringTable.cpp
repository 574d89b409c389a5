/*
 * Stores strings in blocks and finds existing texts through an index. append, adopt and
 * appendJoined take a position from newEntry, write the text and then call filled; intern appends
 * only when the index has no equal text. Released positions form a free list that is used before
 * the table grows. The index holds views into the entries, so a text must leave it, or the index
 * be marked invalid, when the text changes.
 */
#include "runtime/StringTable.h"

#include <cstring>
#include <memory>

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void stringIndexOutOfRange() { fatalError("runtime error: string index out of range"); }

// The index of first positions catches up with the entries when intern
// needs it, so appending costs no hashing.
void StringTable::rebuildIndex() {
    if (!indexValid_) {
        index_.clear();
        indexed_ = 0;
        indexValid_ = true;
    }
    // emplace keeps the first position of equal texts: with entries a, b, a the text a gives 0.
    for (; indexed_ < static_cast<size_t>(count_); ++indexed_)
        if (!released(static_cast<int32_t>(indexed_)))
            index_.emplace(std::string_view(at(static_cast<uint32_t>(indexed_))), static_cast<int32_t>(indexed_));
}

int32_t StringTable::intern(std::string_view text) {
    rebuildIndex();
    auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    return append(text);
}

int32_t StringTable::newEntrySlow() {
    if (freeHead_ >= 0) {
        const int32_t i = freeHead_;
        freeHead_ = nextFree(static_cast<uint32_t>(i));
        releasedFlag(static_cast<uint32_t>(i)) = 0;
        return i;
    }
    if ((static_cast<uint32_t>(count_) & (BlockSize - 1)) == 0) blocks_.push_back(std::make_unique<Block>());
    return count_++;
}

void StringTable::indexReused(int32_t i) {
    // The catch-up loop does not go back below indexed_, so a reused position is entered here.
    if (indexValid_) index_.emplace(std::string_view(at(static_cast<uint32_t>(i))), i);
}

int32_t StringTable::append(std::string_view text) {
    const int32_t i = newEntry();
    at(static_cast<uint32_t>(i)).assign(text.data(), text.size());
    filled(i);
    return i;
}

int32_t StringTable::adopt(std::string&& text) {
    const int32_t i = newEntry();
    at(static_cast<uint32_t>(i)) = std::move(text);
    filled(i);
    return i;
}

int32_t StringTable::appendJoined(std::string_view a, std::string_view b) {
    const int32_t i = newEntry();
    std::string& e = at(static_cast<uint32_t>(i));
    // A reused entry is empty (release freed it); a and b are other entries
    // or texts outside the table, so they stay as they are while e grows.
    if (e.data() == a.data() || e.data() == b.data()) {
        // Resizing e could destroy an operand that views it, so the result is built aside.
        std::string joined;
        joined.reserve(a.size() + b.size());
        joined.append(a).append(b);
        e = std::move(joined);
    } else {
        e.resize(a.size() + b.size());
        char* out = e.data();
        // An empty view may have a null data(), which memcpy must not be given even for 0 bytes.
        if (!a.empty()) std::memcpy(out, a.data(), a.size());
        if (!b.empty()) std::memcpy(out + a.size(), b.data(), b.size());
    }
    filled(i);
    return i;
}

void StringTable::unindex(const std::string& e, int32_t i) {
    auto it = index_.find(std::string_view(e));
    // With duplicates the key may belong to another position, which has to stay findable.
    if (it != index_.end() && it->second == i) index_.erase(it);
}

void StringTable::release(int32_t i) {
    if (!valid(i) || released(i) || i < fixed_) return;
    const uint32_t k = static_cast<uint32_t>(i);
    releaseEntry(*blocks_[k >> BlockShift], k & (BlockSize - 1), k);
}

void StringTable::assign(const std::vector<std::string>& texts) {
    blocks_.clear();
    count_ = 0;
    index_.clear();
    indexed_ = 0;
    indexValid_ = true;
    freeHead_ = -1;
    for (const std::string& t : texts) append(std::string_view(t));
    // Everything appended so far becomes fixed: release ignores positions below this.
    fixed_ = count_;
    added_ = 0;
    sinceRelease_ = 0;
    releaseAt_ = MinAppends;
}

void StringTable::setChar(int32_t i, int32_t pos, char c) {
    if (!valid(i)) stringIndexOutOfRange();
    std::string& entry = at(static_cast<uint32_t>(i));
    if (pos < 0 || static_cast<size_t>(pos) >= entry.size()) stringIndexOutOfRange();
    // The index holds views of the entries; the text changes under it.
    indexValid_ = false;
    // A zero character cuts the text: at position 2 of hello it leaves he, and position 2 is then
    // out of range.
    if (c == '\0')
        entry.resize(static_cast<size_t>(pos));
    else
        entry[static_cast<size_t>(pos)] = c;
}

} // namespace GADRY_SCRIPT
