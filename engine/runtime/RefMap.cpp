/*
 * Counts references per chunk. Lookups probe slots_ linearly from the chunk's hash to reach an
 * entry in the dense list, and each entry remembers its slot. add grows the table as needed; count
 * only reads, and accepts a map that has no slots yet.
 */
#include "runtime/RefMap.h"

#include <cstddef>

namespace GADRY_SCRIPT {

namespace {
inline size_t hashPointer(const void* p, size_t mask) {
    auto v = reinterpret_cast<uintptr_t>(p);
    v ^= v >> 17;
    v *= static_cast<uintptr_t>(0x9E3779B97F4A7C15ull);
    v ^= v >> 29;
    return static_cast<size_t>(v) & mask;
}
} // namespace

void RefMap::grow() {
    const size_t capacity = slots_.empty() ? 16 : slots_.size() * 2;
    // All slots are wiped, so each entry is placed anew and its slot rewritten; clear relies on
    // that slot.
    slots_.assign(capacity, 0);
    const size_t mask = capacity - 1;
    for (size_t e = 0; e < entries_.size(); ++e) {
        size_t s = hashPointer(entries_[e].chunk, mask);
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = static_cast<int32_t>(e + 1);
        entries_[e].slot = static_cast<uint32_t>(s);
    }
}

void RefMap::add(DataChunk* chunk, int32_t n) {
    // Staying at most half full guarantees a 0 slot, which ends the probing. With 8 entries in 16
    // slots the next add doubles to 32, even for a chunk already recorded.
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t s = hashPointer(chunk, mask);
    while (slots_[s] != 0) {
        Entry& e = entries_[static_cast<size_t>(slots_[s] - 1)];
        if (e.chunk == chunk) {
            e.count += n;
            return;
        }
        s = (s + 1) & mask;
    }
    entries_.push_back(Entry{chunk, n, static_cast<uint32_t>(s)});
    slots_[s] = static_cast<int32_t>(entries_.size());
}

int32_t RefMap::count(const DataChunk* chunk) const {
    if (slots_.empty()) return 0;
    const size_t mask = slots_.size() - 1;
    size_t s = hashPointer(chunk, mask);
    while (slots_[s] != 0) {
        const Entry& e = entries_[static_cast<size_t>(slots_[s] - 1)];
        if (e.chunk == chunk) return e.count;
        s = (s + 1) & mask;
    }
    return 0;
}

void RefMap::clear() {
    for (const Entry& e : entries_) slots_[e.slot] = 0;
    entries_.clear();
}

} // namespace GADRY_SCRIPT
