#include "platform/BlockMemory.h"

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

struct FreeBlock {
    FreeBlock* next;
};

struct Blocks {
    FreeBlock* free[MaxPages + 1] = {};
    char** regions = nullptr;  // from malloc, so nothing needs a destructor
    std::size_t regionCount = 0;
    std::size_t regionRoom = 0;
    char* next = nullptr;  // the unused rest of the newest region
    char* end = nullptr;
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

bool inRegion(const Blocks& b, const void* p) noexcept {
    const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(p) & ~(RegionBytes - 1);
    for (std::size_t i = 0; i < b.regionCount; ++i)
        if (reinterpret_cast<std::uintptr_t>(b.regions[i]) == base) return true;
    return false;
}

// A block of `pages` pages from the regions, or null when no region can be
// mapped.
void* regionBlock(Blocks& b, std::size_t pages) noexcept {
    // A block given back of this size, else the front of a larger one
    // (its rest goes on the list of the rest's size).
    for (std::size_t k = pages; k <= MaxPages; ++k) {
        FreeBlock* f = b.free[k];
        if (f == nullptr) continue;
        b.free[k] = f->next;
        if (k > pages) {
            auto* rest = reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(f) + pages * PageBytes);
            rest->next = b.free[k - pages];
            b.free[k - pages] = rest;
        }
        return f;
    }
    const std::size_t bytes = pages * PageBytes;
    if (static_cast<std::size_t>(b.end - b.next) < bytes) {
        char* region = mapRegion();
        if (region == nullptr) return nullptr;
        if (b.regionCount == b.regionRoom) {
            const std::size_t room = b.regionRoom == 0 ? 8 : 2 * b.regionRoom;
            void* grown = std::realloc(b.regions, room * sizeof(char*));
            if (grown == nullptr) {
                unmapRegion(region);
                return nullptr;
            }
            b.regions = static_cast<char**>(grown);
            b.regionRoom = room;
        }
        b.regions[b.regionCount++] = region;
        b.next = region;
        b.end = region + RegionBytes;
    }
    void* p = b.next;
    b.next += bytes;
    return p;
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

// Puts a region block on its list; the last one unmaps every region.
void freeRegionBlock(Blocks& b, void* block, std::size_t bytes) noexcept {
    const std::size_t pages = pagesOf(bytes);
    FreeBlock* f = static_cast<FreeBlock*>(block);
    f->next = b.free[pages];
    b.free[pages] = f;
    if (--b.regionLive != 0) return;
    // Nothing is left in the regions: they all go back to the system.
    for (std::size_t i = 0; i < b.regionCount; ++i) unmapRegion(b.regions[i]);
    std::free(b.regions);
    b.regions = nullptr;
    b.regionCount = b.regionRoom = 0;
    for (FreeBlock*& head : b.free) head = nullptr;
    b.next = b.end = nullptr;
    b.early = false;
}

} // namespace

bool giveRegionBlock(void* block, std::size_t bytes) noexcept {
    Blocks& b = blocks();
    if (b.regionCount == 0 || !inRegion(b, block)) return false;
    b.liveBytes -= bytes;
    freeRegionBlock(b, block, bytes);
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
    return inRegion(b, block);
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
