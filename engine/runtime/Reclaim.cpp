/*
 * Frees chunks and strings that a script state can no longer reach, by marking from roots and
 * sweeping what stays unmarked. reclaimUnreachable does the full pass: Marker collects the roots,
 * follows chunk cells to a fixed point, and only then are chunks and strings released.
 * releaseUnreachableStrings is a strings-only pass that takes every chunk in the table as live and
 * so needs no following. reclaimIfGrown starts the full pass when the tables have grown enough
 * since the last one.
 */
#include "runtime/Reclaim.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "assembler/Instruction.h"
#include "runtime/DataChunk.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

namespace {

class Marker {
public:
    explicit Marker(RuntimeState& s)
        : s_(s),
          chunks_(static_cast<size_t>(std::max(s.chunks.count(), 0)), 0),
          strings_(static_cast<size_t>(std::max(s.strings.size(), 0)), 0) {}

    void value(const Value& v) {
        if ((v.kind & ValueKind::String) != 0 && s_.strings.valid(v.stringIndex))
            strings_[static_cast<size_t>(v.stringIndex)] = 1;
        if ((v.kind & ValueKind::DataChunk) != 0) chunk(v.chunkIndex);
    }

    void chunk(int32_t i) {
        // The cast turns a negative index such as -1 into 4294967295, so one comparison rejects
        // both ends. Returning on a chunk already marked is what ends the walk when chunks refer
        // to each other in a cycle.
        if (static_cast<uint32_t>(i) >= chunks_.size() || chunks_[static_cast<size_t>(i)]) return;
        chunks_[static_cast<size_t>(i)] = 1;
        pending_.push_back(i);
    }

    // Follows the cells of every chunk marked so far, and of those they reach.
    void follow() {
        while (!pending_.empty()) {
            const int32_t i = pending_.back();
            pending_.pop_back();
            DataChunk* c = s_.chunks[i];
            if (c == nullptr || c->cells == nullptr) continue;
            // Other storage may set cells without holding script values: returnObject points it at
            // the host's own object, which must not be read as cells.
            if (c->storage != DataChunk::Storage::Cells && c->storage != DataChunk::Storage::SpareCell) continue;
            const uint32_t n = c->cellCount();
            for (uint32_t k = 0; k < n; ++k) value(c->cells[k]);
        }
    }

    bool chunkMarked(int32_t i) const { return chunks_[static_cast<size_t>(i)] != 0; }
    bool stringMarked(int32_t i) const { return strings_[static_cast<size_t>(i)] != 0; }

private:
    RuntimeState& s_;
    std::vector<uint8_t> chunks_;
    std::vector<uint8_t> strings_;
    std::vector<int32_t> pending_;
};

void markRefMap(Marker& m, const RefMap& map) {
    for (const RefMap::Entry& e : map.entries())
        if (e.chunk != nullptr) m.chunk(e.chunk->index);
}

} // namespace

void reclaimUnreachable(RuntimeState& s) {
    if (s.running || s.collecting) return;
    Marker m(s);

    if (s.stack) {
        const RuntimeStack& st = *s.stack;
        // Globals count as roots even when the stack top lies below them: with top 3 and
        // globalCount 10, cells 0 to 9 are marked.
        const int32_t used = std::min(std::max(st.top, s.globalCount), st.size);
        for (int32_t i = 0; i < used; ++i) m.value(st.cells[i]);
    }
    m.value(s.retVal);
    m.chunk(s.curDataIndex);
    const int32_t n = s.chunks.count();
    for (int32_t i = 0; i < n; ++i) {
        const DataChunk* c = s.chunks[i];
        // Allocated or queued chunks are roots in themselves, whether or not a cell refers to
        // them.
        if (c != nullptr && (c->allocated || c->queued)) m.chunk(i);
    }
    for (const auto& [name, f] : s.functions)
        if (f) markRefMap(m, f->refMap);
    for (const DataChunk* c : s.freeQueue)
        if (c != nullptr) m.chunk(c->index);
    // Chunks the program names by number, DataChunk(n)[...].
    for (const auto& instruction : s.code) {
        if (!instruction) continue;
        const int32_t operands = instruction->operandCount();
        for (int32_t k = 0; k < operands; ++k) {
            const Value& op = instruction->operand(k);
            if (op.kind == (ValueKind::DataChunk | ValueKind::Int)) m.chunk(op.intValue);
        }
    }
    // Must come after the last root and before the sweep; a chunk reachable only through another
    // chunk's cells is still unmarked until here.
    m.follow();

    for (int32_t i = 0; i < n; ++i) {
        DataChunk* c = s.chunks[i];
        if (c == nullptr || m.chunkMarked(i) || s.chunks.slotReleased(i)) continue;
        // Host storage is left alone because the host owns that memory; the record itself is still
        // given up below.
        if (c->storage != DataChunk::Storage::Host) {
            // Raw memory with a free function only goes through collection.
            if (c->hasMemory() && c->callsFreeFunction && c->storage == DataChunk::Storage::Raw) continue;
            freeChunkMemory(*c);
        }
        c->refCount = 0;
        // Slots below fixedCount stay in the table: with fixedCount 4, an unreachable chunk 2 only
        // loses its memory and count, while chunk 5 also gives up its slot.
        if (i >= s.chunks.fixedCount()) s.chunks.releaseSlot(i);
    }

    s.strings.releaseUnmarked([&m](int32_t i) { return m.stringMarked(i); });

    // Restarts the growth that reclaimIfGrown measures.
    s.strings.resetAddedCount();
    s.chunks.resetAddedCount();
}

// A string held only by an unreachable chunk survives this pass, since chunks are scanned without
// asking whether anything refers to them. work adds up the entries looked at and is handed to the
// string table at the end.
void releaseUnreachableStrings(RuntimeState& s) {
    StringTable& tab = s.strings;
    const int32_t n = tab.size();
    std::vector<uint8_t> marked(static_cast<size_t>(std::max(n, 0)), 0);
    int64_t work = n;
    auto mark = [&](const Value& v) {
        if (v.kind == ValueKind::String && tab.valid(v.stringIndex)) marked[static_cast<size_t>(v.stringIndex)] = 1;
    };
    if (s.stack) {
        const RuntimeStack& st = *s.stack;
        const int32_t used = std::min(std::max(st.top, s.globalCount), st.size);
        for (int32_t i = 0; i < used; ++i) mark(st.cells[i]);
        work += used;
    }
    mark(s.retVal);
    const int32_t chunks = s.chunks.count();
    for (int32_t i = 0; i < chunks; ++i) {
        const DataChunk* c = s.chunks[i];
        if (c == nullptr) continue;
        if (c->storage == DataChunk::Storage::Raw && c->data != nullptr) {
            // Cells copied into raw memory as bytes (a contents copy) may
            // come back as cells: what looks like a string cell there keeps
            // its entry.
            const unsigned char* bytes = static_cast<const unsigned char*>(c->data);
            // Only whole cells are read: if a Value took 16 bytes, a 40-byte chunk would be read
            // at offsets 0 and 16 and its last 8 bytes skipped. The bytes may be anything, so mark
            // relies on tab.valid before it uses the index.
            for (uint64_t at = 0; at + sizeof(Value) <= c->size; at += sizeof(Value)) {
                Value v;
                std::memcpy(&v, bytes + at, sizeof v);
                mark(v);
            }
            work += static_cast<int64_t>(c->size / sizeof(Value));
            continue;
        }
        if (c->cells == nullptr) continue;
        if (c->storage != DataChunk::Storage::Cells && c->storage != DataChunk::Storage::SpareCell) continue;
        const uint32_t cells = c->cellCount();
        for (uint32_t k = 0; k < cells; ++k) mark(c->cells[k]);
        work += cells;
    }
    work += chunks;
    for (const auto& instruction : s.code) {
        if (!instruction) continue;
        const int32_t operands = instruction->operandCount();
        for (int32_t k = 0; k < operands; ++k) {
            const Value& op = instruction->operand(k);
            // A bit test, unlike the equality in mark, so an operand whose kind combines String
            // with other bits keeps its string too.
            if ((op.kind & ValueKind::String) != 0 && tab.valid(op.stringIndex))
                marked[static_cast<size_t>(op.stringIndex)] = 1;
        }
        work += operands;
    }
    tab.releaseUnmarked([&marked](int32_t i) { return marked[static_cast<size_t>(i)] != 0; });
    tab.releasedUnreachable(work);
}

void reclaimIfGrown(RuntimeState& s) {
    const int64_t added = int64_t{s.strings.addedCount()} + s.chunks.addedCount();
    const int64_t size = int64_t{s.strings.size()} + s.chunks.count();
    // Runs only after at least 1024 additions that make up half or more of both tables: 1500 added
    // out of 4000 entries returns, 1500 out of 3000 goes on. While the state is running the call
    // below does nothing and the counts stay, so a later call can still trigger the pass.
    if (added < 1024 || added * 2 < size) return;
    reclaimUnreachable(s);
}

} // namespace GADRY_SCRIPT
