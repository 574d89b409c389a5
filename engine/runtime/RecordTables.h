// The types of the function and variable tables, for headers that need
// them without the records' definitions (runtime/RuntimeState.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/BlockMemory.h"

namespace GADRY_SCRIPT {

struct FunctionInfo;
struct VarInfo;

// A table of records by name: one array of (key, record) entries in key
// order (the order every walk over a table gives: listings, program files
// and the functions' numbers go by it), searched by halving. Records are
// made by makeFunctionRecord / makeVarRecord (pooled); a large array is a
// block of the engine's block memory, as the compile's other large arrays.
//
// Filling: operator[] puts a new key in its place (entries after it move
// up one); append puts an entry at the end whatever its key, and the table
// is put back in key order (stably: of entries of one key the last
// appended stays) before it is next searched or walked, so a table filled
// in the order of a text costs one sort, not a move per entry. size()
// counts the entries stored: a key appended twice is counted twice until
// the table is put in order (settle).
//
// Entries keep their positions, not their addresses, across insertions.
// A table must not be read from two threads before it has been put in
// order once after its last append (the runtime state's tables are, when
// the code is bound).
template <class Record>
class RecordTable {
public:
    using key_type = std::string;
    using mapped_type = std::shared_ptr<Record>;
    // (The key is not const, for the array's moves: it must not be changed
    // through an iterator.)
    using value_type = std::pair<std::string, std::shared_ptr<Record>>;
    using Entries = std::vector<value_type, platform::BlockAllocator<value_type>>;
    using iterator = typename Entries::iterator;
    using const_iterator = typename Entries::const_iterator;
    using size_type = std::size_t;

    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(size_type n) { entries_.reserve(n); }
    void clear() {
        entries_.clear();
        ordered_ = true;
    }

    iterator begin() { return settled().begin(); }
    iterator end() { return settled().end(); }
    const_iterator begin() const { return settled().begin(); }
    const_iterator end() const { return settled().end(); }

    iterator find(std::string_view key) {
        auto it = lowerBound(key);
        return it != entries_.end() && std::string_view(it->first) == key ? it : entries_.end();
    }
    const_iterator find(std::string_view key) const { return const_cast<RecordTable*>(this)->find(key); }
    size_type count(std::string_view key) const { return find(key) != end() ? 1 : 0; }
    mapped_type& at(std::string_view key) {
        auto it = find(key);
        if (it == entries_.end()) throw std::out_of_range("RecordTable::at");
        return it->second;
    }
    const mapped_type& at(std::string_view key) const { return const_cast<RecordTable*>(this)->at(key); }

    // The record of key, a null one put in its place first when the key is
    // new.
    mapped_type& operator[](std::string_view key) {
        auto it = lowerBound(key);
        if (it != entries_.end() && std::string_view(it->first) == key) return it->second;
        return entries_.emplace(it, std::string(key), nullptr)->second;
    }
    size_type erase(std::string_view key) {
        auto it = find(key);
        if (it == entries_.end()) return 0;
        entries_.erase(it);
        return 1;
    }
    iterator erase(const_iterator position) { return entries_.erase(position); }

    // Puts an entry at the end (see above).
    void append(std::string key, mapped_type record) {
        if (ordered_ && !entries_.empty() && !(entries_.back().first < key)) ordered_ = false;
        entries_.emplace_back(std::move(key), std::move(record));
    }
    // append for a key that follows every key stored (not checked).
    void appendInOrder(const std::string& key, mapped_type record) { entries_.emplace_back(key, std::move(record)); }

    // Puts the table in key order now (see above).
    void settle() const { settled(); }

private:
    Entries& settled() const {
        if (!ordered_) putInOrder();
        return entries_;
    }
    iterator lowerBound(std::string_view key) {
        Entries& entries = settled();
        return std::lower_bound(entries.begin(), entries.end(), key,
                                [](const value_type& e, std::string_view k) { return std::string_view(e.first) < k; });
    }
    void putInOrder() const {
        std::stable_sort(entries_.begin(), entries_.end(),
                         [](const value_type& x, const value_type& y) { return x.first < y.first; });
        // Of a run of one key, the last.
        size_t kept = 0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (i + 1 < entries_.size() && entries_[i].first == entries_[i + 1].first) continue;
            if (kept != i) entries_[kept] = std::move(entries_[i]);
            ++kept;
        }
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
        ordered_ = true;
    }

    mutable Entries entries_;
    // The entries are in key order, each key once.
    mutable bool ordered_ = true;
};

using FunctionTable = RecordTable<FunctionInfo>;
using VariableTable = RecordTable<VarInfo>;

} // namespace GADRY_SCRIPT
