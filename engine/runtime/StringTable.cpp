#include "runtime/StringTable.h"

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
    for (; indexed_ < entries_.size(); ++indexed_)
        if (!released_[indexed_]) index_.emplace(std::string_view(entries_[indexed_]), static_cast<int32_t>(indexed_));
}

int32_t StringTable::intern(std::string_view text) {
    rebuildIndex();
    auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    return append(text);
}

int32_t StringTable::append(std::string_view text) { return adopt(std::string(text)); }

int32_t StringTable::adopt(std::string&& text) {
    ++added_;
    if (!freeList_.empty()) {
        const int32_t i = freeList_.back();
        freeList_.pop_back();
        const size_t at = static_cast<size_t>(i);
        entries_[at] = std::move(text);
        released_[at] = 0;
        // A position the index has passed already is indexed here.
        if (indexValid_ && at < indexed_) index_.emplace(std::string_view(entries_[at]), i);
        return i;
    }
    entries_.push_back(std::move(text));
    released_.push_back(0);
    return static_cast<int32_t>(entries_.size() - 1);
}

void StringTable::release(int32_t i) {
    const size_t at = static_cast<size_t>(i);
    if (!valid(i) || released_[at] || i < fixed_) return;
    // The index's key views the entry's characters: it goes first.
    if (indexValid_ && at < indexed_) {
        auto it = index_.find(std::string_view(entries_[at]));
        if (it != index_.end() && it->second == i) index_.erase(it);
    }
    std::string().swap(entries_[at]);
    released_[at] = 1;
    freeList_.push_back(i);
}

void StringTable::assign(const std::vector<std::string>& texts) {
    entries_.clear();
    index_.clear();
    indexed_ = 0;
    indexValid_ = true;
    released_.clear();
    freeList_.clear();
    for (const std::string& t : texts) append(std::string_view(t));
    fixed_ = static_cast<int32_t>(entries_.size());
    added_ = 0;
}

const std::string& StringTable::get(int32_t i) const {
    if (!valid(i)) stringIndexOutOfRange();
    return entries_[static_cast<size_t>(i)];
}

void StringTable::setChar(int32_t i, int32_t pos, char c) {
    if (!valid(i)) stringIndexOutOfRange();
    std::string& entry = entries_[static_cast<size_t>(i)];
    if (pos < 0 || static_cast<size_t>(pos) >= entry.size()) stringIndexOutOfRange();
    // The index holds views of the entries; the text changes under it.
    indexValid_ = false;
    if (c == '\0')
        entry.resize(static_cast<size_t>(pos));
    else
        entry[static_cast<size_t>(pos)] = c;
}

} // namespace GADRY_SCRIPT
