// The block memory behind the pool chunks and the line, array and arena
// blocks: heap blocks below the threshold or with regions off, region
// blocks reused by size (a larger one split), regions unmapped with their
// last block, and a
// compile and run whose blocks all come from regions giving what the heap
// gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/BlockMemory.h"
#include "RobustSupport.h"

using namespace GADRY_SCRIPT;

namespace {

using RegionsOn = testcommon::ScopedSwitch<platform::blockRegionsEnabled, platform::setBlockRegions>;

// Sets the threshold for one scope.
class ScopedThreshold {
public:
    explicit ScopedThreshold(std::size_t bytes) : before_(platform::blockRegionThreshold()) {
        platform::setBlockRegionThreshold(bytes);
    }
    ~ScopedThreshold() { platform::setBlockRegionThreshold(before_); }
    ScopedThreshold(const ScopedThreshold&) = delete;
    ScopedThreshold& operator=(const ScopedThreshold&) = delete;

private:
    std::size_t before_;
};

// Every byte of the block written and read back.
void expectWritable(void* block, std::size_t bytes, unsigned char fill) {
    auto* p = static_cast<unsigned char*>(block);
    std::memset(p, fill, bytes);
    EXPECT_EQ(p[0], fill);
    EXPECT_EQ(p[bytes - 1], fill);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
}

const std::size_t Sizes[] = {1, 100, 4095, 4096, 4097, 16384, 49152, 65536, 65552, 200000, 262144};

} // namespace

TEST(BlockMemory, WithoutRegionsEveryBlockIsAHeapBlock) {
    RegionsOn off(false);
    ScopedThreshold fromFirst(0);
    const std::size_t regionsBefore = platform::blockRegionCount();
    std::vector<void*> taken;
    for (std::size_t bytes : Sizes) {
        void* b = platform::takeBlock(bytes);
        expectWritable(b, bytes, 0x5a);
        EXPECT_FALSE(platform::blockInRegion(b)) << bytes;
        EXPECT_EQ(platform::takeRegionBlock(bytes), nullptr) << bytes;
        EXPECT_FALSE(platform::giveRegionBlock(b, bytes)) << bytes;
        taken.push_back(b);
    }
    EXPECT_EQ(platform::blockRegionCount(), regionsBefore);
    for (std::size_t i = 0; i < taken.size(); ++i) platform::giveBlock(taken[i], Sizes[i]);
}

TEST(BlockMemory, RegionBlocksAreReusedBySizeAndTheRegionsGoWithTheLast) {
    RegionsOn on(true);
    if (!platform::blockRegionsEnabled()) GTEST_SKIP() << "no block regions on this system";
    ScopedThreshold fromFirst(0);
    // (Zero unless an earlier test in this process left region blocks taken.)
    const std::size_t regionsBefore = platform::blockRegionCount();
    // A block that stays taken keeps the regions while the others come and go.
    void* keep = platform::takeBlock(4096);
    ASSERT_TRUE(platform::blockInRegion(keep));
    for (std::size_t bytes : Sizes) {
        const bool inRegions = bytes <= 262144;
        void* a = platform::takeBlock(bytes);
        expectWritable(a, bytes, 0x11);
        EXPECT_EQ(platform::blockInRegion(a), inRegions) << bytes;
        platform::giveBlock(a, bytes);
        void* b = platform::takeBlock(bytes);
        void* c = platform::takeBlock(bytes);
        if (inRegions) {
            EXPECT_EQ(b, a) << bytes;  // the block given back, not fresh memory
        }
        EXPECT_NE(c, b) << bytes;
        expectWritable(b, bytes, 0x22);
        expectWritable(c, bytes, 0x33);
        EXPECT_EQ(static_cast<unsigned char*>(b)[bytes - 1], 0x22) << bytes;
        platform::giveBlock(c, bytes);
        platform::giveBlock(b, bytes);
    }
    // A larger block given back serves a smaller one from its front, and
    // its rest the next one.
    void* big = platform::takeBlock(40 * 4096);
    platform::giveBlock(big, 40 * 4096);
    void* front = platform::takeBlock(20 * 4096);
    void* back = platform::takeBlock(20 * 4096);
    EXPECT_EQ(front, big);
    EXPECT_EQ(static_cast<char*>(back), static_cast<char*>(big) + 20 * 4096);
    expectWritable(front, 20 * 4096, 0x44);
    expectWritable(back, 20 * 4096, 0x55);
    EXPECT_EQ(static_cast<unsigned char*>(front)[20 * 4096 - 1], 0x44);
    platform::giveBlock(front, 20 * 4096);
    platform::giveBlock(back, 20 * 4096);
    // Neighbours given back make one run: a block of their pages together
    // takes their place, and a block between taken ones keeps its place.
    {
        void* p1 = platform::takeBlock(3 * 4096);
        void* p2 = platform::takeBlock(5 * 4096);
        void* p3 = platform::takeBlock(4096);
        void* p4 = platform::takeBlock(2 * 4096);
        ASSERT_EQ(static_cast<char*>(p2), static_cast<char*>(p1) + 3 * 4096);
        ASSERT_EQ(static_cast<char*>(p3), static_cast<char*>(p2) + 5 * 4096);
        expectWritable(p3, 4096, 0x5c);
        platform::giveBlock(p2, 5 * 4096);
        platform::giveBlock(p1, 3 * 4096);
        void* joined = platform::takeBlock(8 * 4096);
        EXPECT_EQ(joined, p1);
        expectWritable(joined, 8 * 4096, 0x77);
        EXPECT_EQ(static_cast<unsigned char*>(p3)[0], 0x5c);
        platform::giveBlock(p3, 4096);
        void* one = platform::takeBlock(100);
        EXPECT_EQ(one, p3);
        platform::giveBlock(one, 100);
        platform::giveBlock(joined, 8 * 4096);
        platform::giveBlock(p4, 2 * 4096);
    }
    // The holders' own pair: region blocks, given back by address.
    void* r = platform::takeRegionBlock(65536);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(platform::blockInRegion(r));
    EXPECT_TRUE(platform::giveRegionBlock(r, 65536));
    // More than one region's worth at once.
    std::vector<void*> many;
    for (int i = 0; i < 70; ++i) many.push_back(platform::takeBlock(65536));
    EXPECT_GE(platform::blockRegionCount(), 3u);
    for (void* b : many) {
        EXPECT_TRUE(platform::blockInRegion(b));
        platform::giveBlock(b, 65536);
    }
    EXPECT_GT(platform::blockRegionCount(), 0u);
    platform::giveBlock(keep, 4096);
    if (regionsBefore == 0) {
        EXPECT_EQ(platform::blockRegionCount(), 0u);
    }
}

// Blocks of 1 to 64 pages taken and given back at random: no two blocks
// taken at once share a byte, each keeps what was written to it, and the
// regions go with the last block.
TEST(BlockMemory, RandomBlocksNeverOverlapAndKeepTheirBytes) {
    RegionsOn on(true);
    if (!platform::blockRegionsEnabled()) GTEST_SKIP() << "no block regions on this system";
    ScopedThreshold fromFirst(0);
    const std::size_t regionsBefore = platform::blockRegionCount();
    struct Taken {
        unsigned char* p;
        std::size_t bytes;
        unsigned char fill;
    };
    std::vector<Taken> live;
    std::mt19937 rng(1234);
    auto check = [&](const Taken& t) {
        ASSERT_EQ(t.p[0], t.fill);
        ASSERT_EQ(t.p[t.bytes / 2], t.fill);
        ASSERT_EQ(t.p[t.bytes - 1], t.fill);
    };
    for (int step = 0; step < 3000; ++step) {
        const bool give = !live.empty() && (live.size() > 60 || rng() % 5 < 2);
        if (give) {
            const std::size_t i = rng() % live.size();
            check(live[i]);
            platform::giveBlock(live[i].p, live[i].bytes);
            live[i] = live.back();
            live.pop_back();
            continue;
        }
        const std::size_t bytes = 1 + rng() % (64 * 4096);
        auto* p = static_cast<unsigned char*>(platform::takeBlock(bytes));
        ASSERT_TRUE(platform::blockInRegion(p)) << bytes;
        const auto fill = static_cast<unsigned char>(step);
        std::memset(p, fill, bytes);
        for (const Taken& t : live) {
            ASSERT_TRUE(p + bytes <= t.p || t.p + t.bytes <= p) << "step " << step;
            check(t);
        }
        live.push_back({p, bytes, fill});
    }
    for (const Taken& t : live) {
        check(t);
        platform::giveBlock(t.p, t.bytes);
    }
    if (regionsBefore == 0) {
        EXPECT_EQ(platform::blockRegionCount(), 0u);
    }
}

TEST(BlockMemory, BlocksComeFromTheHeapUntilTheThresholdIsPassed) {
    RegionsOn on(true);
    if (!platform::blockRegionsEnabled()) GTEST_SKIP() << "no block regions on this system";
    // 64 KB past what earlier tests of this process still hold, no use told.
    ScopedThreshold threshold(platform::blockBytesInUse() + 64 * 1024);
    platform::expectBlockBytes(0);
    const std::size_t regionsBefore = platform::blockRegionCount();
    std::vector<void*> taken;
    for (int i = 0; i < 8; ++i) {
        void* b = platform::takeBlock(16384);
        // Four blocks fill the 64 KB; the fifth passes it.
        EXPECT_EQ(platform::blockInRegion(b), i >= 4) << i;
        taken.push_back(b);
    }
    for (void* b : taken) platform::giveBlock(b, 16384);
    if (regionsBefore == 0) {
        EXPECT_EQ(platform::blockRegionCount(), 0u);
    }
}

TEST(BlockMemory, AUseToldLargeEnoughTakesRegionsBeforeTheThreshold) {
    RegionsOn on(true);
    if (!platform::blockRegionsEnabled()) GTEST_SKIP() << "no block regions on this system";
    // The threshold far past these blocks: only what was told decides.
    ScopedThreshold threshold(platform::blockBytesInUse() + (std::size_t{64} << 20));
    const struct {
        std::size_t told;
        bool fromRegions;
    } cases[] = {{0, false}, {4096, false}, {128 * 1024 - 1, false}, {128 * 1024, true}, {std::size_t{8} << 20, true}};
    for (const auto& c : cases) {
        platform::expectBlockBytes(c.told);
        EXPECT_EQ(platform::blockRegionsEarly(), c.fromRegions) << c.told;
        std::vector<void*> taken;
        for (std::size_t bytes : {4096, 65536, 16384}) {
            void* b = platform::takeBlock(bytes);
            expectWritable(b, bytes, 0x66);
            EXPECT_EQ(platform::blockInRegion(b), c.fromRegions) << c.told << " " << bytes;
            taken.push_back(b);
        }
        // Blocks larger than a region takes still come from the heap.
        void* large = platform::takeBlock(300000);
        EXPECT_FALSE(platform::blockInRegion(large)) << c.told;
        platform::giveBlock(large, 300000);
        platform::giveBlock(taken[0], 4096);
        platform::giveBlock(taken[1], 65536);
        platform::giveBlock(taken[2], 16384);
    }
    // Told once, it lasts while its blocks are taken and ends with them.
    const std::size_t regionsBefore = platform::blockRegionCount();
    platform::expectBlockBytes(std::size_t{1} << 20);
    void* only = platform::takeBlock(8192);
    EXPECT_TRUE(platform::blockInRegion(only));
    platform::giveBlock(only, 8192);
    if (regionsBefore == 0) {
        EXPECT_FALSE(platform::blockRegionsEarly());
    }
    // A smaller use told ends it at once.
    platform::expectBlockBytes(std::size_t{1} << 20);
    void* first = platform::takeBlock(8192);
    void* second = platform::takeBlock(8192);
    EXPECT_TRUE(platform::blockInRegion(second));
    platform::expectBlockBytes(1000);
    void* third = platform::takeBlock(8192);
    EXPECT_FALSE(platform::blockInRegion(third));
    platform::giveBlock(third, 8192);
    platform::giveBlock(second, 8192);
    platform::giveBlock(first, 8192);
    // With regions off nothing told makes a region block.
    {
        RegionsOn off(false);
        platform::expectBlockBytes(std::size_t{1} << 20);
        EXPECT_FALSE(platform::blockRegionsEarly());
        void* b = platform::takeBlock(8192);
        EXPECT_FALSE(platform::blockInRegion(b));
        platform::giveBlock(b, 8192);
    }
    platform::expectBlockBytes(0);
}

// A script big enough to fill many pool chunks, line blocks and array
// blocks, compiled and run with every block from regions and with none.
TEST(BlockMemory, ACompileFromRegionsRunsAsOneFromTheHeap) {
    std::string script;
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i);
        script += "func f" + n + "(var a, var b)\n{\n    var t;\n    t = a * " + n + " + b;\n    return t - " + n + ";\n}\n";
    }
    script += "func Main()\n{\n    var total;\n    total = 0;\n";
    for (int i = 0; i < 400; ++i) script += "    total = total + f" + std::to_string(i) + "(" + std::to_string(i % 7) + ", 3);\n";
    script += "    return total;\n}\n";

    auto run = [&](bool regions) {
        RegionsOn on(regions);
        ScopedThreshold fromFirst(0);
        int total = -1;
        const std::string error = robust::fatalOf([&] {
            RuntimeState* state = gadry_loadScriptCode(script.c_str());
            if (state != nullptr) {
                // With regions on, the loaded program's blocks lie in them.
                if (regions && platform::blockRegionsEnabled()) {
                    EXPECT_GT(platform::blockRegionCount(), 0u);
                }
                gadry_execute(state);
                total = gadry_getReturnValueAsInt(state);
                gadry_destroyRuntimeState(state);
            }
        });
        return error + "|" + std::to_string(total);
    };
    const std::size_t regionsBefore = platform::blockRegionCount();
    const std::string fromHeap = run(false);
    // The sum of f_i(i % 7, 3) = (i % 7) * i + 3 - i over i < 400.
    long want = 0;
    for (int i = 0; i < 400; ++i) want += (i % 7) * i + 3 - i;
    EXPECT_EQ(fromHeap, "|" + std::to_string(want));
    EXPECT_EQ(run(true), fromHeap);
    if (regionsBefore == 0) {
        EXPECT_EQ(platform::blockRegionCount(), 0u);
    }
}
