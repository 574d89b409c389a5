// Data chunks: the heap blocks that hold script objects, arrays and host
// objects, kept in a per-state table, reference counted and collected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Value.h"

namespace GADRY_SCRIPT {

class RuntimeState;

// size value of a chunk that only wraps a host pointer.
constexpr uint32_t HostPointerSize = 0xFFFFFFFFu;

struct DataChunk {
    void* data = nullptr;    // start of the block; null when the chunk has none
    Value* cells = nullptr;  // the same memory seen as cells
    uint32_t size = 0;       // bytes; HostPointerSize for a wrapped host pointer
    int32_t elementBytes = 0;
    std::string name;        // free function (or the host's class name)
    int32_t index = 0;       // own position in the chunk table
    int32_t elementCount = 0;
    int32_t refCount = 0;
    bool allocated = false;
    bool declared = false;
    bool callsFreeFunction = false;
    bool queued = false;
    bool reusable = false;

    DataChunk() = default;
    DataChunk(const DataChunk&) = delete;
    DataChunk& operator=(const DataChunk&) = delete;
    ~DataChunk();

    bool hasMemory() const { return data != nullptr || cells != nullptr; }
    // Cells addressable through element operands (0 for a wrapped host
    // pointer, 1 for the single fresh cell of a chunk without memory).
    uint32_t cellCount() const { return cellCount_; }
    // A new record with the declaration fields of this one (size,
    // elementBytes, name, index, elementCount and the flags), no memory and
    // refCount 0.
    std::unique_ptr<DataChunk> cloneRecord() const;

    // How the memory is held (managed by the functions below).
    enum class Storage : uint8_t { None, Cells, Raw, SpareCell, Host };
    Storage storage = Storage::None;
    uint32_t cellCount_ = 0;
};

// Gives c its memory: a cell array of size/CellBytes Null cells when size is a
// multiple of CellBytes, raw zeroed bytes otherwise (callsFreeFunction is then
// set). The block always spans at least size bytes, so a host may copy size
// bytes over it. Sets allocated. False (and nothing done) when c already has
// memory. The caller adds c.size to usedMemory.
bool allocateChunk(DataChunk& c);
// Releases owned memory and clears data and cells (allocated is unchanged).
// Host memory is never freed.
void freeChunkMemory(DataChunk& c);
// Cell i of c. A chunk without memory gets one fresh Null cell, returned for
// every i. Otherwise i must lie within the chunk's cells (raw memory: within
// its size; a wrapped host pointer has none): fatal error
// "runtime error: data chunk index out of range".
Value& chunkCell(DataChunk& c, int32_t i);
// Makes sure c has memory (the fresh cell when it has none).
void ensureChunkMemory(DataChunk& c);

[[noreturn]] void chunkIndexOutOfRange();  // "runtime error: data chunk index out of range"

// The chunk table of a runtime state. Grows as needed.
class ChunkTable {
public:
    int32_t count() const { return static_cast<int32_t>(chunks_.size()); }
    // Unchecked.
    DataChunk* operator[](int32_t i) const { return chunks_[static_cast<size_t>(i)].get(); }
    // Checked: a position outside the table, or an empty slot, is the fatal
    // error "runtime error: data chunk index out of range".
    DataChunk& get(int32_t i) const {
        if (static_cast<uint32_t>(i) >= chunks_.size() || !chunks_[static_cast<size_t>(i)])
            chunkIndexOutOfRange();
        return *chunks_[static_cast<size_t>(i)];
    }
    // Appends at count(), or takes the slot released last (releaseSlot);
    // sets the record's index to its position.
    DataChunk& append(std::unique_ptr<DataChunk> chunk);
    // Replaces the record at i, which no value designates any more, by an
    // empty one and lets a later append take the slot (runtime/Reclaim.h).
    void releaseSlot(int32_t i);
    bool slotReleased(int32_t i) const { return released_[static_cast<size_t>(i)] != 0; }
    // Slots below fixedCount() were placed by linking or loading (the
    // program's declared chunks); they are never released.
    int32_t fixedCount() const { return fixed_; }
    // Records appended since the count was last reset.
    int32_t addedCount() const { return added_; }
    void resetAddedCount() { added_ = 0; }
    // Puts a record at position i, lengthening the table with empty slots
    // as needed (linking and loading place declared chunks this way).
    void place(int32_t i, std::unique_ptr<DataChunk> chunk);
    void clear() {
        chunks_.clear();
        released_.clear();
        freeSlots_.clear();
        fixed_ = 0;
    }

private:
    std::vector<std::unique_ptr<DataChunk>> chunks_;
    std::vector<uint8_t> released_;   // one flag per slot
    std::vector<int32_t> freeSlots_;  // released slots, taken last first
    int32_t added_ = 0;
    int32_t fixed_ = 0;
};

// A new chunk wrapping host pointer p (size HostPointerSize,
// callsFreeFunction set, not allocated), appended to the state's table.
DataChunk& wrapHostPointer(RuntimeState& state, void* p);

// Lowers c's count (not below 0) and queues c for collection when the count
// is 0, c is allocated and not yet queued.
void releaseReference(RuntimeState& state, DataChunk& c);
// Queues c (unless queued) without touching its count.
void queueChunk(RuntimeState& state, DataChunk& c);
// Queues every chunk of the table, after emptying the free queue (the end
// of Main).
void queueAllChunks(RuntimeState& state);

// Collects the chunks of the free queue: calls free functions, frees memory,
// adjusts usedMemory; then empties the queue. A collection started while one
// is running (from a free function) returns at once.
void collectChunks(RuntimeState& state);

} // namespace GADRY_SCRIPT
