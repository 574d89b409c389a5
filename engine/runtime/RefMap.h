// The chunk reference map of a function: how many counted references to each
// chunk were taken while the function ran. An open-addressing hash table over
// a dense entry list, so adding a reference allocates nothing once the map
// has grown to its working size, and emptying it costs the entries it holds.
// Entries are visited in the order of their first insertion.
#pragma once

#include <cstdint>
#include <vector>

namespace GADRY_SCRIPT {

struct DataChunk;

class RefMap {
public:
    struct Entry {
        DataChunk* chunk;
        int32_t count;
        uint32_t slot;
    };

    void add(DataChunk* chunk, int32_t n = 1);
    // The count recorded for chunk (0 when absent).
    int32_t count(const DataChunk* chunk) const;
    int32_t size() const { return static_cast<int32_t>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    void clear();

private:
    std::vector<Entry> entries_;
    std::vector<int32_t> slots_;  // entry position + 1; 0 is an empty slot
    void grow();
};

} // namespace GADRY_SCRIPT
