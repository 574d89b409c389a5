#include "platform/BlockMemory.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#  include <sys/mman.h>
#  define GADRY_BLOCK_REGIONS 1
#else
#  define GADRY_BLOCK_REGIONS 0
#endif

#if defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define GADRY_BLOCKS_SANITIZED 1
#  endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(GADRY_BLOCKS_SANITIZED)
#  define GADRY_BLOCKS_SANITIZED 1
#endif

namespace GADRY_SCRIPT {
namespace platform {

namespace {

constexpr std::size_t PageBytes = 4096;
constexpr std::size_t RegionBytes = std::size_t{2} << 20;
constexpr std::size_t MaxPages = 64;  // larger blocks always from the heap
constexpr std::size_t DefaultThreshold = std::size_t{1} << 18;
// A use told to come (expectBlockBytes) from this size on takes regions
// from its first block: backing a region (one fault, 2 MB zeroed) costs
// about what the first touches of 30 heap pages cost.
constexpr std::size_t EarlyFrom = std::size_t{1} << 17;

constexpr std::size_t RegionPages = RegionBytes / PageBytes;
constexpr std::size_t MapWords = RegionPages / 64;

// A region and which of its pages are taken (bit p of the map: page p).
// Pages given back are free again at once, so neighbours given back make
// one run for a larger block.
struct Region {
    char* base;
    std::uint64_t used[MapWords];
};

struct Blocks {
    Region* regions = nullptr;  // from malloc, so nothing needs a destructor
    std::size_t regionCount = 0;
    std::size_t regionRoom = 0;
    std::size_t liveBytes = 0;    // every block taken and not given back
    std::size_t regionLive = 0;   // of them, blocks in regions
    std::size_t threshold = DefaultThreshold;
    bool early = false;  // regions before the threshold (expectBlockBytes)
#if defined(GADRY_BLOCKS_SANITIZED)
    bool enabled = false;  // the sanitizer sees every block on its own
#else
    bool enabled = GADRY_BLOCK_REGIONS != 0;
#endif
};

// Plain members only (made before any code runs, nothing to destroy):
// blocks may be given back during static destruction. Like the pools that
// take blocks here, it belongs to one thread at a time (no locking).
Blocks state;
Blocks& blocks() { return state; }

char* mapRegion() noexcept {
#if GADRY_BLOCK_REGIONS
    // Twice the size, then the parts before and after the aligned region
    // go back, so the region can be backed by large pages.
    void* raw = mmap(nullptr, 2 * RegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + RegionBytes - 1) & ~(RegionBytes - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + RegionBytes;
    if (tail < start + 2 * RegionBytes) munmap(reinterpret_cast<void*>(tail), start + 2 * RegionBytes - tail);
#  if defined(MADV_HUGEPAGE)
    // A refusal leaves ordinary pages.
    madvise(reinterpret_cast<void*>(aligned), RegionBytes, MADV_HUGEPAGE);
#  endif
    return reinterpret_cast<char*>(aligned);
#else
    return nullptr;
#endif
}

void unmapRegion(char* region) noexcept {
#if GADRY_BLOCK_REGIONS
    munmap(region, RegionBytes);
#else
    (void)region;
#endif
}

// The whole pages a block of `bytes` takes in a region (at least one).
std::size_t pagesOf(std::size_t bytes) noexcept {
    const std::size_t pages = (bytes + PageBytes - 1) / PageBytes;
    return pages == 0 ? 1 : pages;
}

// The region a block lies in, or null.
Region* regionOf(const Blocks& b, const void* p) noexcept {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(p) & ~(RegionBytes - 1);
    for (std::size_t i = 0; i < b.regionCount; ++i)
        if (reinterpret_cast<std::uintptr_t>(b.regions[i].base) == base) return &b.regions[i];
    return nullptr;
}

// The first page of the lowest run of `pages` free pages (at most 64), or
// RegionPages.
std::size_t freeRun(const Region& r, std::size_t pages) noexcept {
    std::size_t run = 0;  // free pages at the top of the words before
    for (std::size_t w = 0; w < MapWords; ++w) {
        const std::uint64_t free = ~r.used[w];
        if (free == 0) {
            run = 0;
            continue;
        }
        // A run from the words before that goes on at the bottom of this one.
        const std::size_t low = static_cast<std::size_t>(std::countr_one(free));
        if (run + low >= pages) return w * 64 - run;
        if (low == 64) {
            run += 64;
            continue;
        }
        // A run inside this word: bit i of x stays set while pages i to
        // i + (have - 1) are all free.
        std::uint64_t x = free;
        for (std::size_t have = 1; have < pages && x != 0;) {
            const std::size_t step = have < pages - have ? have : pages - have;
            x &= x >> step;
            have += step;
        }
        if (x != 0) return w * 64 + static_cast<std::size_t>(std::countr_zero(x));
        run = static_cast<std::size_t>(std::countl_one(free));
    }
    return RegionPages;
}

// Marks pages [first, first + pages) of a region taken or free.
void markPages(Region& r, std::size_t first, std::size_t pages, bool taken) noexcept {
    for (std::size_t p = first; p < first + pages;) {
        const std::size_t bit = p % 64;
        const std::size_t n = pages - (p - first) < 64 - bit ? pages - (p - first) : 64 - bit;
        const std::uint64_t mask = (n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1)) << bit;
        if (taken) r.used[p / 64] |= mask;
        else r.used[p / 64] &= ~mask;
        p += n;
    }
}

// A block of `pages` pages from the regions (the lowest free run of the
// oldest region that has one), or null when no region can be mapped.
void* regionBlock(Blocks& b, std::size_t pages) noexcept {
    for (std::size_t i = 0; i < b.regionCount; ++i) {
        Region& r = b.regions[i];
        const std::size_t first = freeRun(r, pages);
        if (first == RegionPages) continue;
        markPages(r, first, pages, true);
        return r.base + first * PageBytes;
    }
    char* base = mapRegion();
    if (base == nullptr) return nullptr;
    if (b.regionCount == b.regionRoom) {
        const std::size_t room = b.regionRoom == 0 ? 4 : 2 * b.regionRoom;
        void* grown = std::realloc(b.regions, room * sizeof(Region));
        if (grown == nullptr) {
            unmapRegion(base);
            return nullptr;
        }
        b.regions = static_cast<Region*>(grown);
        b.regionRoom = room;
    }
    Region& r = b.regions[b.regionCount++];
    r.base = base;
    for (std::uint64_t& w : r.used) w = 0;
    markPages(r, 0, pages, true);
    return base;
}

} // namespace

void* takeRegionBlock(std::size_t bytes) noexcept {
    Blocks& b = blocks();
    const std::size_t pages = pagesOf(bytes);
    if (!b.enabled || pages > MaxPages || (!b.early && b.liveBytes + bytes <= b.threshold)) return nullptr;
    void* p = regionBlock(b, pages);
    if (p != nullptr) {
        b.liveBytes += bytes;
        ++b.regionLive;
    }
    return p;
}

void* takeBlock(std::size_t bytes) {
    if (void* p = takeRegionBlock(bytes)) return p;
    void* p = ::operator new(bytes);
    blocks().liveBytes += bytes;
    return p;
}

namespace {

// Frees a region block's pages; the last block unmaps every region.
void freeRegionBlock(Blocks& b, Region& r, void* block, std::size_t bytes) noexcept {
    markPages(r, static_cast<std::size_t>(static_cast<char*>(block) - r.base) / PageBytes, pagesOf(bytes), false);
    if (--b.regionLive != 0) return;
    // Nothing is left in the regions: they all go back to the system.
    for (std::size_t i = 0; i < b.regionCount; ++i) unmapRegion(b.regions[i].base);
    std::free(b.regions);
    b.regions = nullptr;
    b.regionCount = b.regionRoom = 0;
    b.early = false;
}

} // namespace

bool giveRegionBlock(void* block, std::size_t bytes) noexcept {
    Blocks& b = blocks();
    Region* r = regionOf(b, block);
    if (r == nullptr) return false;
    b.liveBytes -= bytes;
    freeRegionBlock(b, *r, block, bytes);
    return true;
}

void giveBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr || giveRegionBlock(block, bytes)) return;
    Blocks& b = blocks();
    b.liveBytes -= bytes;
    if (b.liveBytes == 0) b.early = false;
    ::operator delete(block);
}

void expectBlockBytes(std::size_t bytes) noexcept {
    Blocks& b = blocks();
    b.early = b.enabled && bytes >= EarlyFrom;
}

bool blockRegionsEarly() noexcept { return blocks().early; }

bool blockInRegion(const void* block) noexcept {
    Blocks& b = blocks();
    return regionOf(b, block) != nullptr;
}

std::size_t blockBytesInUse() noexcept { return blocks().liveBytes; }

std::size_t blockRegionCount() noexcept {
    Blocks& b = blocks();
    return b.regionCount;
}

void setBlockRegions(bool enabled) noexcept {
    Blocks& b = blocks();
    b.enabled = enabled && GADRY_BLOCK_REGIONS != 0;
}

bool blockRegionsEnabled() noexcept {
    Blocks& b = blocks();
    return b.enabled;
}

void setBlockRegionThreshold(std::size_t bytes) noexcept {
    Blocks& b = blocks();
    b.threshold = bytes;
}

std::size_t blockRegionThreshold() noexcept {
    Blocks& b = blocks();
    return b.threshold;
}

} // namespace platform
} // namespace GADRY_SCRIPT
