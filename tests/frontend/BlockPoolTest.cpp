// The compiler's block pools: blocks of every size are distinct, aligned and
// reused; a pool's chunks go back to the heap once every block is back; and
// a compiled script leaves no symbol record behind once its context is freed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "FrontendSupport.h"
#include "compiler/BlockPool.h"

using namespace fetest;

namespace {

struct TestBlocks;
using Pool = BlockPool<TestBlocks>;

TEST(BlockPool, BlocksOfEverySizeAreDistinctAlignedAndReused) {
    ASSERT_EQ(Pool::liveBlocks(), 0u);
    std::vector<std::pair<void*, size_t>> taken;
    std::set<uintptr_t> addresses;
    // Sizes across every class and past the largest (plain heap blocks).
    for (size_t bytes = 1; bytes <= 400; bytes += 7) {
        for (int i = 0; i < 150; ++i) {
            void* p = Pool::take(bytes);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << bytes;
            std::memset(p, static_cast<int>(bytes & 0xff), bytes);
            ASSERT_TRUE(addresses.insert(reinterpret_cast<uintptr_t>(p)).second) << bytes;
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

} // namespace
