#include "runtime/DataChunk.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "assembler/Instruction.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

void chunkIndexOutOfRange() { fatalError("runtime error: data chunk index out of range"); }

DataChunk::~DataChunk() {
    // Owned memory goes with the record, also that of a chunk collected while
    // still referenced; host memory stays with the host.
    freeChunkMemory(*this);
}

std::unique_ptr<DataChunk> DataChunk::cloneRecord() const {
    auto c = std::make_unique<DataChunk>();
    c->size = size;
    c->elementBytes = elementBytes;
    c->name = name;
    c->index = index;
    c->elementCount = elementCount;
    c->declared = declared;
    c->allocated = allocated;
    c->callsFreeFunction = callsFreeFunction;
    c->queued = queued;
    c->reusable = reusable;
    return c;
}

bool allocateChunk(DataChunk& c) {
    if (c.hasMemory()) return false;
    const size_t bytes = c.size == HostPointerSize ? 0 : c.size;
    if (c.size % CellBytes != 0 || c.size == HostPointerSize) {
        void* block = std::calloc(bytes ? bytes : 1, 1);
        if (!block) throw std::bad_alloc();
        c.data = block;
        c.cells = static_cast<Value*>(block);
        c.cellCount_ = static_cast<uint32_t>(bytes / sizeof(Value));
        c.storage = DataChunk::Storage::Raw;
        c.callsFreeFunction = true;
    } else {
        const size_t n = c.size / CellBytes;
        // At least size bytes, so that a host may copy size bytes over it.
        size_t total = n * sizeof(Value);
        if (total < bytes) total = bytes;
        void* block = std::calloc(total ? total : 1, 1);
        if (!block) throw std::bad_alloc();
        // Zeroed cells are Null cells.
        static_assert(ValueKind::Null == 0, "a zeroed cell is a Null cell");
        Value* cells = static_cast<Value*>(block);
        c.data = block;
        c.cells = cells;
        c.cellCount_ = static_cast<uint32_t>(n);
        c.storage = DataChunk::Storage::Cells;
    }
    c.allocated = true;
    return true;
}

void freeChunkMemory(DataChunk& c) {
    switch (c.storage) {
    case DataChunk::Storage::Cells:
    case DataChunk::Storage::Raw:
    case DataChunk::Storage::SpareCell:
        // A spare cell sets cells but leaves data null.
        std::free(c.data != nullptr ? c.data : c.cells);
        break;
    case DataChunk::Storage::Host:
    case DataChunk::Storage::None:
        break;
    }
    // Clearing everything makes a second call do nothing, which the destructor relies on after a
    // collection.
    c.data = nullptr;
    c.cells = nullptr;
    c.cellCount_ = 0;
    c.storage = DataChunk::Storage::None;
}

void ensureChunkMemory(DataChunk& c) {
    if (c.hasMemory()) return;
    void* block = std::calloc(1, sizeof(Value));
    if (!block) throw std::bad_alloc();
    // allocated is left alone, so this cell by itself does not make the chunk collectable. From
    // now on allocateChunk refuses the chunk, as it has memory.
    c.cells = new (block) Value();
    c.cellCount_ = 1;
    c.storage = DataChunk::Storage::SpareCell;
}

Value& chunkCell(DataChunk& c, int32_t i) {
    if (!c.hasMemory()) {
        ensureChunkMemory(c);
        return c.cells[0];
    }
    if (c.storage == DataChunk::Storage::SpareCell) return c.cells[0];
    // As unsigned, -1 becomes 4294967295, so one comparison catches both ends; a host pointer's
    // count of 0 refuses every index.
    if (static_cast<uint32_t>(i) >= c.cellCount_) chunkIndexOutOfRange();
    return c.cells[i];
}

DataChunk& ChunkTable::append(std::unique_ptr<DataChunk> chunk) {
    ++added_;
    if (!freeSlots_.empty()) {
        // Last released, first reused: after slots 5 and then 9 are released, the next record gets
        // 9.
        const int32_t i = freeSlots_.back();
        freeSlots_.pop_back();
        chunk->index = i;
        released_[static_cast<size_t>(i)] = 0;
        chunks_[static_cast<size_t>(i)] = std::move(chunk);
        return *chunks_[static_cast<size_t>(i)];
    }
    chunk->index = count();
    chunks_.push_back(std::move(chunk));
    released_.push_back(0);
    return *chunks_.back();
}

void ChunkTable::releaseSlot(int32_t i) {
    const size_t at = static_cast<size_t>(i);
    // A negative i turns into a huge position and is refused. A second release would list the slot
    // twice and hand it to two records.
    if (at >= chunks_.size() || released_[at] || i < fixed_) return;
    auto empty = std::make_unique<DataChunk>();
    empty->index = i;
    chunks_[at] = std::move(empty);
    released_[at] = 1;
    freeSlots_.push_back(i);
}

void ChunkTable::place(int32_t i, std::unique_ptr<DataChunk> chunk) {
    if (i < 0) chunkIndexOutOfRange();
    if (static_cast<size_t>(i) >= chunks_.size()) {
        chunks_.resize(static_cast<size_t>(i) + 1);
        released_.resize(static_cast<size_t>(i) + 1, 0);
    }
    chunks_[static_cast<size_t>(i)] = std::move(chunk);
    // Skipped slots count as fixed too: placing at 4 in an empty table gives fixed_ 5 and null
    // slots 0 to 3. Unlike append, this leaves the record's index to the caller.
    if (i >= fixed_) fixed_ = i + 1;
}

DataChunk& wrapHostPointer(RuntimeState& state, void* p) {
    auto c = std::make_unique<DataChunk>();
    c->data = p;
    c->cells = static_cast<Value*>(p);
    c->size = HostPointerSize;
    c->callsFreeFunction = true;
    c->allocated = false;
    c->storage = DataChunk::Storage::Host;
    c->cellCount_ = 0;
    return state.chunks.append(std::move(c));
}

void queueChunk(RuntimeState& state, DataChunk& c) {
    if (c.queued) return;
    c.queued = true;
    state.freeQueue.push_back(&c);
}

void releaseReference(RuntimeState& state, DataChunk& c) {
    if (--c.refCount < 0) c.refCount = 0;
    if (c.refCount <= 0 && c.allocated && !c.queued) {
        state.freeQueue.push_back(&c);
        c.queued = true;
    }
}

void queueAllChunks(RuntimeState& state) {
    state.freeQueue.clear();
    const int32_t n = state.chunks.count();
    state.freeQueue.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        DataChunk* c = state.chunks[i];
        if (!c) continue;
        c->queued = true;
        state.freeQueue.push_back(c);
    }
}

namespace {

// Calls the chunk's free function with a reference to it on the stack, as
// a CallHost of that name would.
void callFreeFunction(RuntimeState& state, DataChunk& c) {
    // One instruction is kept per state and reused, so its operands are cleared before and after
    // the call; Reset does the latter even when execute throws.
    if (!state.callHostInstruction) {
        state.callHostInstruction = InstructionRegistry::instance().createInstruction("CallHost");
    }
    Instruction& call = *state.callHostInstruction;
    if (state.stack) state.stack->pushChunkRef(c.index);
    call.clearOperands();
    call.appendNameOperand(c.name);
    call.prepare();
    struct Reset {
        Instruction& i;
        ~Reset() { i.clearOperands(); }
    } reset{call};
    call.execute(state);
}

} // namespace

void collectChunks(RuntimeState& state) {
    // The outer loop reads the queue's size at each step, so it also reaches chunks queued while a
    // free function runs.
    if (state.collecting) return;
    state.collecting = true;
    struct Done {
        RuntimeState& s;
        ~Done() { s.collecting = false; }
    } done{state};

    // By position: a free function may run script code that queues more.
    for (size_t q = 0; q < state.freeQueue.size(); ++q) {
        DataChunk& c = *state.freeQueue[q];
        if (c.allocated) {
            if (c.callsFreeFunction) {
                // A chunk without a named free function ("Null") only frees.
                if (!c.name.empty() && c.name != "Null") callFreeFunction(state, c);
                freeChunkMemory(c);
            } else if (c.refCount <= 0) {
                // A chunk with references left keeps its block until its record is destroyed.
                freeChunkMemory(c);
            }
            c.allocated = false;
            // HostPointerSize is a marker, not a byte count, so it is not subtracted. The total
            // stops at 0.
            if (c.size != HostPointerSize)
                state.usedMemory = state.usedMemory > c.size ? state.usedMemory - c.size : 0;
        }
        // Cleared only now, so that a release inside the free function does not queue the same
        // chunk again.
        c.queued = false;
    }
    state.freeQueue.clear();
}

} // namespace GADRY_SCRIPT
