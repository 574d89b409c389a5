// The compiler's block pools: blocks of every size are distinct, aligned and
// reused, with chunks from the heap and from block regions; a pool's chunks
// go back once every block is back; and
// a compiled script leaves no symbol record behind once its context is freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "FrontendSupport.h"
#include "assembler/Assembler.h"
#include "compiler/BlockPool.h"
#include "compiler/CodeHandOver.h"
#include "platform/BlockMemory.h"

using namespace fetest;

namespace {

struct TestBlocks;
using Pool = BlockPool<TestBlocks>;

// Chunks from regions from the first one (regions on) or from the heap.
class ChunkSource {
public:
    explicit ChunkSource(bool regions)
        : enabled_(platform::blockRegionsEnabled()), threshold_(platform::blockRegionThreshold()) {
        platform::setBlockRegions(regions);
        platform::setBlockRegionThreshold(regions ? 0 : threshold_);
    }
    ~ChunkSource() {
        platform::setBlockRegions(enabled_);
        platform::setBlockRegionThreshold(threshold_);
    }
    ChunkSource(const ChunkSource&) = delete;
    ChunkSource& operator=(const ChunkSource&) = delete;

private:
    bool enabled_;
    size_t threshold_;
};

void takeEverySize(bool regions) {
    ChunkSource source(regions);
    const bool inRegions = regions && platform::blockRegionsEnabled();
    const size_t regionsBefore = platform::blockRegionCount();
    ASSERT_EQ(Pool::liveBlocks(), 0u);
    std::vector<std::pair<void*, size_t>> taken;
    std::set<uintptr_t> addresses;
    // Sizes across every class and past the largest (plain heap blocks).
    for (size_t bytes = 1; bytes <= 600; bytes += 7) {
        for (int i = 0; i < 150; ++i) {
            void* p = Pool::take(bytes);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << bytes;
            std::memset(p, static_cast<int>(bytes & 0xff), bytes);
            ASSERT_TRUE(addresses.insert(reinterpret_cast<uintptr_t>(p)).second) << bytes;
            // Pooled blocks lie in the chunks, larger ones on the heap.
            if (inRegions) {
                ASSERT_EQ(platform::blockInRegion(p), bytes <= 512) << bytes;
            }
            taken.emplace_back(p, bytes);
        }
    }
    // Every block still holds what was written to it (no two overlap).
    for (const auto& [p, bytes] : taken)
        for (size_t k = 0; k < bytes; ++k)
            ASSERT_EQ(static_cast<unsigned char*>(p)[k], static_cast<unsigned char>(bytes & 0xff)) << bytes;
    const size_t pooled = Pool::liveBlocks();
    EXPECT_GT(pooled, 0u);
    EXPECT_LT(pooled, taken.size());
    // A block given back is the next one of its size taken.
    void* again = taken.front().first;
    Pool::give(again, taken.front().second);
    EXPECT_EQ(Pool::take(taken.front().second), again);
    for (const auto& [p, bytes] : taken) Pool::give(p, bytes);
    EXPECT_EQ(Pool::liveBlocks(), 0u);
    // After the chunks went back, taking starts afresh.
    void* p = Pool::take(24);
    EXPECT_EQ(Pool::liveBlocks(), 1u);
    Pool::give(p, 24);
    EXPECT_EQ(Pool::liveBlocks(), 0u);
    if (regionsBefore == 0) {
        EXPECT_EQ(platform::blockRegionCount(), 0u);  // the chunks' regions went with them
    }
}

TEST(BlockPool, BlocksOfEverySizeAreDistinctAlignedAndReused) {
    for (bool regions : {false, true}) {
        SCOPED_TRACE(regions ? "chunks from regions" : "chunks from the heap");
        takeEverySize(regions);
    }
}

TEST(BlockPool, FreedContextsLeaveNoSymbolRecords) {
    const size_t before = BlockPool<SymbolBlocks>::liveBlocks();
    for (const char* script : {"classes/members.gdr", "classes/returns.gdr", "classes/element_overrides.gdr"}) {
        const std::string path = std::string(GADRY_SOURCE_DIR) + "/tests/scripts/" + script;
        SourceBuffer store;
        EXPECT_EQ(fatalOf([&] { compileFile(store, path.c_str()); }), "") << script;
        EXPECT_GT(BlockPool<SymbolBlocks>::liveBlocks(), before) << script;
        releaseCompileContexts();
        EXPECT_EQ(BlockPool<SymbolBlocks>::liveBlocks(), before) << script;
    }
}

// A compile for a link gives its symbol records back before the assembler
// takes the code lines, so the pool's chunks serve the intake.
TEST(BlockPool, CompileForLinkLeavesNoSymbolRecordsForTheIntake) {
    const size_t before = BlockPool<SymbolBlocks>::liveBlocks();
    for (const char* script : {"classes/members.gdr", "classes/returns.gdr", "classes/element_overrides.gdr"}) {
        SCOPED_TRACE(script);
        const std::string path = std::string(GADRY_SOURCE_DIR) + "/tests/scripts/" + script;
        Assembler assembler;
        EXPECT_EQ(fatalOf([&] { compileFileForLink(assembler, path.c_str()); }), "");
        EXPECT_EQ(BlockPool<SymbolBlocks>::liveBlocks(), before);
        releaseCompileContexts();
    }
}

} // namespace
