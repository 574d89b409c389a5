// Values, the runtime stack, the string table, data chunks and collection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/DataChunk.h"
#include "runtime/RuntimeStack.h"
#include "runtime/RuntimeState.h"
#include "runtime/StringTable.h"
#include "TestProgram.h"

namespace GADRY_SCRIPT {
namespace {

// Drives the runtime's storage pieces directly: value copying, stack bounds, string interning,
// chunk allocation, reference release and collection. Cases that need a RuntimeState build a
// TestProgram and call finish to get it; the others work on a bare object. Calls that must fail
// run inside fatalOf, whose result is compared with the exact message. The chunk cases follow a
// life cycle: allocate, release until queued, collect. filled gives the fields it sets markers
// that differ from the copy test's source, so an untouched field can be told from a copied one.
Value filled() {
    Value v;
    v.kind = ValueKind::Float;
    v.intValue = 11;
    v.floatValue = 2.5f;
    v.stringIndex = 12;
    v.text = "old";
    v.chunkIndex = 13;
    v.offset = 14;
    return v;
}

TEST(CopyRule, CopiesOnlyThePayloadOfTheSourceKind) {
    Value src;
    src.intValue = 1;
    src.floatValue = 9.0f;
    src.stringIndex = 2;
    src.text = "new";
    src.chunkIndex = 3;
    src.offset = 4;
    struct Case {
        uint32_t kind;
        bool i, f, s, t, c, o;
    };
    // Flags mark the payload fields that must arrive. Combined kinds don't simply add up:
    // DataChunk with Int copies both payloads, but Index with Var copies only the offset. Null,
    // RetVal and Array with Var copy everything except the float and the chunk index.
    const Case cases[] = {
        {ValueKind::Int, true, false, false, false, false, false},
        {ValueKind::Index, true, false, false, false, false, false},
        {ValueKind::Label, true, false, false, false, false, false},
        {ValueKind::Float, false, true, false, false, false, false},
        {ValueKind::String, false, false, true, false, false, false},
        {ValueKind::DataChunk, false, false, false, false, true, false},
        {ValueKind::UserData, false, false, false, false, true, false},
        {ValueKind::DataChunk | ValueKind::Int, true, false, false, false, true, false},
        {ValueKind::Var, false, false, false, false, false, true},
        {ValueKind::Index | ValueKind::Var, false, false, false, false, false, true},
        {ValueKind::DataChunk | ValueKind::Var, false, false, false, false, true, true},
        {ValueKind::Name, false, false, false, true, false, false},
        {ValueKind::Null, true, false, true, true, false, true},
        {ValueKind::Array | ValueKind::Var, true, false, true, true, false, true},
        {ValueKind::RetVal, true, false, true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        src.kind = c.kind;
        // A fresh destination per case, so a field written for one kind can't pass for a copy made
        // by the next.
        Value d = filled();
        copyValue(d, src);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.intValue, c.i ? 1 : 11);
        EXPECT_EQ(d.floatValue, c.f ? 9.0f : 2.5f);
        EXPECT_EQ(d.stringIndex, c.s ? 2 : 12);
        EXPECT_STREQ(d.text, c.t ? "new" : "old");
        EXPECT_EQ(d.chunkIndex, c.c ? 3 : 13);
        EXPECT_EQ(d.offset, c.o ? 4 : 14);
    }
}

TEST(Stack, PushAtPopDrop) {
    RuntimeStack st(3);
    EXPECT_EQ(st.cells[2].kind, ValueKind::Null);
    st.push(Value::makeInt(1));
    st.push(Value::makeInt(2));
    // Indexes from 0 count up from the bottom, negative ones down from the top: with two values
    // pushed, -1 is cell 1 and -2 is cell 0.
    EXPECT_EQ(st.at(0).intValue, 1);
    EXPECT_EQ(st.at(-1).intValue, 2);
    EXPECT_EQ(st.at(-2).intValue, 1);
    EXPECT_EQ(st.pop().intValue, 2);
    EXPECT_EQ(st.pop().intValue, 1);
    // Popping an empty stack yields cell 0 and keeps top at 0.
    EXPECT_EQ(st.pop().intValue, 1);
    EXPECT_EQ(st.top, 0);
    st.push(Value::makeInt(5));
    // Dropping more than the stack holds stops at 0: one value minus four leaves top at 0, not -3.
    st.drop(4);
    EXPECT_EQ(st.top, 0);
}

// A stack of any size comes out as default (Null) cells, to the last one.
TEST(Stack, LargeStackCellsAreNull) {
    for (int32_t size : {0, 1, 2, 3, 4, 5, 6, 7, 14, 127, 128, 129, DefaultStackSize, 3 * DefaultStackSize + 17}) {
        RuntimeStack st(size);
        const Value null{};
        int32_t differing = 0;
        // The bound is inclusive because a stack has one cell more than its size, so even size 0
        // has a cell 0. The comparison is bytewise, and mismatches are counted to give one failure
        // per size instead of one per cell.
        for (int32_t i = 0; i <= size; ++i)
            if (std::memcmp(&st.cells[i], &null, sizeof(Value)) != 0) ++differing;
        EXPECT_EQ(differing, 0) << "size " << size;
        EXPECT_EQ(st.top, 0);
        EXPECT_EQ(st.size, size);
    }
}

TEST(Stack, OutOfRangeIsFatal) {
    const char* msg = "error: runtime stack out of range!";
    RuntimeStack st(2);
    st.push(Value::makeInt(1));
    // The limit is top, not capacity: cell 1 exists in a stack of size 2, but only one value has
    // been pushed.
    EXPECT_EQ(fatalOf([&] { st.at(1); }), msg);
    EXPECT_EQ(fatalOf([&] { st.at(-2); }), msg);
    st.push(Value::makeInt(2));
    EXPECT_EQ(fatalOf([&] { st.push(Value::makeInt(3)); }), msg);
    // The refused push must leave top where it was.
    EXPECT_EQ(st.top, 2);
}

TEST(Strings, InternFindsAppendAlwaysAdds) {
    StringTable t;
    EXPECT_EQ(t.intern("a"), 0);
    EXPECT_EQ(t.intern("b"), 1);
    EXPECT_EQ(t.intern("a"), 0);
    // append skips the lookup and stores a second "a" at index 2; intern still answers with the
    // first match, 0.
    EXPECT_EQ(t.append("a"), 2);
    EXPECT_EQ(t.intern("a"), 0);
    EXPECT_EQ(t.size(), 3);
}

TEST(Strings, SetCharChangesTheEntryInPlace) {
    StringTable t;
    t.intern("abc");
    t.intern("xbc");
    // Taken before the edit, so the check below also proves that setChar writes into the same
    // buffer.
    const char* chars = t.c_str(0);
    t.setChar(0, 0, 'x');
    EXPECT_STREQ(chars, "xbc");
    // intern sees the changed text: the first equal entry is now 0.
    EXPECT_EQ(t.intern("xbc"), 0);
    // No entry reads "abc" any more, so it is added after 0 and 1.
    EXPECT_EQ(t.intern("abc"), 2);
    // A zero byte ends the text.
    t.setChar(0, 1, '\0');
    EXPECT_EQ(t[0], "x");
    // The text is now one character long, so position 1 lies past its end.
    EXPECT_EQ(fatalOf([&] { t.setChar(0, 1, 'q'); }), "runtime error: string index out of range");
    EXPECT_EQ(fatalOf([&] { t.setChar(0, -1, 'q'); }), "runtime error: string index out of range");
    EXPECT_EQ(fatalOf([&] { t.setChar(7, 0, 'q'); }), "runtime error: string index out of range");
}

TEST(Chunks, AllocationByKindOfSize) {
    DataChunk cells;
    // 112 bytes are exactly two 56-byte cells, so the block is built as Values. The 100 bytes used
    // below are no whole number of cells and give a raw block with callsFreeFunction set.
    cells.size = 112;
    ASSERT_TRUE(allocateChunk(cells));
    EXPECT_TRUE(cells.allocated);
    EXPECT_FALSE(cells.callsFreeFunction);
    EXPECT_EQ(cells.cellCount(), 2u);
    EXPECT_EQ(cells.cells[0].kind, ValueKind::Null);
    EXPECT_EQ(cells.cells[1].kind, ValueKind::Null);
    EXPECT_EQ(static_cast<void*>(cells.cells), cells.data);
    // The block spans size bytes: a host may copy the whole object over it.
    std::memset(cells.data, 0, 112);
    // A chunk that is already allocated is refused.
    EXPECT_FALSE(allocateChunk(cells));

    DataChunk raw;
    raw.size = 100;
    ASSERT_TRUE(allocateChunk(raw));
    EXPECT_TRUE(raw.callsFreeFunction);
    EXPECT_EQ(raw.cellCount(), 100u / sizeof(Value));
    freeChunkMemory(raw);
    EXPECT_FALSE(raw.hasMemory());
    // Freeing the memory leaves the allocated flag set, so hasMemory and allocated must be checked
    // separately.
    EXPECT_TRUE(raw.allocated);
}

TEST(Chunks, CellWithoutMemoryIsOneFreshCell) {
    DataChunk c;
    c.size = 560;
    Value& a = chunkCell(c, 5);
    EXPECT_EQ(a.kind, ValueKind::Null);
    a = Value::makeInt(4);
    EXPECT_EQ(&chunkCell(c, 0), &a);
    // Without memory the index is not checked: 99 is beyond the ten cells that 560 bytes would
    // hold, yet it yields the same cell.
    EXPECT_EQ(&chunkCell(c, 99), &a);
    EXPECT_EQ(c.data, nullptr);
    EXPECT_FALSE(c.allocated);
}

TEST(Chunks, ElementOutsideTheChunkIsFatal) {
    const char* msg = "runtime error: data chunk index out of range";
    DataChunk c;
    c.size = 112;
    allocateChunk(c);
    EXPECT_EQ(fatalOf([&] { chunkCell(c, 2); }), msg);
    EXPECT_EQ(fatalOf([&] { chunkCell(c, -1); }), msg);
    int host[4] = {};
    TestProgram p;
    RuntimeState& s = p.finish();
    DataChunk& w = wrapHostPointer(s, host);
    EXPECT_EQ(w.size, HostPointerSize);
    EXPECT_TRUE(w.callsFreeFunction);
    EXPECT_FALSE(w.allocated);
    EXPECT_EQ(w.index, 0);
    EXPECT_EQ(s.chunkCount(), 1);
    // A wrapped host pointer has no cells to address, so even index 0 is fatal.
    EXPECT_EQ(fatalOf([&] { chunkCell(w, 0); }), msg);
    EXPECT_EQ(fatalOf([&] { s.chunks.get(1); }), msg);
    EXPECT_EQ(fatalOf([&] { s.chunks.get(-1); }), msg);
}

TEST(Chunks, ReleaseQueuesOnceAtZero) {
    TestProgram p;
    DataChunk& c = p.declareChunk(0, 1, 56, "Null");
    RuntimeState& s = p.finish();
    releaseReference(s, c);  // not allocated: nothing queued
    EXPECT_TRUE(s.freeQueue.empty());
    allocateChunk(c);
    c.refCount = 2;
    releaseReference(s, c);
    EXPECT_TRUE(s.freeQueue.empty());
    releaseReference(s, c);
    // The count went 2, 1, 0 and the chunk was queued at 0. This extra release must neither take
    // it below 0 nor queue it again.
    releaseReference(s, c);
    EXPECT_EQ(c.refCount, 0);
    ASSERT_EQ(s.freeQueue.size(), 1u);
    EXPECT_TRUE(c.queued);
}

TEST(Chunks, CollectionFreesUnreferencedAndKeepsReferencedMemory) {
    TestProgram p;
    DataChunk& a = p.declareChunk(0, 1, 56, "Null");
    DataChunk& b = p.declareChunk(1, 2, 56, "Null");
    RuntimeState& s = p.finish();
    allocateChunk(a);
    allocateChunk(b);
    // allocateChunk is not given the state, so the total is set by hand: 56 for a and 112 for b.
    s.usedMemory = 56 + 112;
    queueChunk(s, a);
    queueChunk(s, b);
    b.refCount = 1;  // a reference taken again after queueing
    collectChunks(s);
    EXPECT_FALSE(a.hasMemory());
    EXPECT_TRUE(b.hasMemory());
    EXPECT_FALSE(a.allocated);
    // b keeps its memory because of the new reference, but it still loses its allocated flag and
    // its 112 bytes leave the total.
    EXPECT_FALSE(b.allocated);
    EXPECT_FALSE(a.queued);
    EXPECT_FALSE(b.queued);
    EXPECT_EQ(s.usedMemory, 0u);
    EXPECT_TRUE(s.freeQueue.empty());
    // Not collected twice.
    queueChunk(s, b);
    collectChunks(s);
    EXPECT_EQ(s.usedMemory, 0u);
}

TEST(RefMapTable, CountsPerChunkAndClears) {
    RefMap m;
    std::vector<std::unique_ptr<DataChunk>> chunks;
    // Chunks are held by pointer so that their addresses, which the map uses as keys, stay fixed
    // while the vector grows.
    for (int i = 0; i < 100; ++i) chunks.push_back(std::make_unique<DataChunk>());
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 100; ++i) m.add(chunks[i].get(), i);
    EXPECT_EQ(m.size(), 100);
    // Three rounds adding 7 each make 21. The entry check below shows that entries keep the order
    // of first insertion.
    EXPECT_EQ(m.count(chunks[7].get()), 21);
    EXPECT_EQ(m.entries()[3].chunk, chunks[3].get());
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.count(chunks[7].get()), 0);
    m.add(chunks[7].get());
    // Counting restarts after clear: a leftover count would give 22 here.
    EXPECT_EQ(m.count(chunks[7].get()), 1);
}

} // namespace
} // namespace GADRY_SCRIPT
