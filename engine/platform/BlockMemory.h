// Memory for the engine's block allocators: the chunks of the object pool,
// the blocks of code lines, of block arrays and of the intake's node arena.
// These are large (a few KB to 64 KB), few, and written soon after they
// are taken.
//
// While the blocks in use stay under 256 KB they come from the heap. A
// larger compile takes them from regions of 2 MB, aligned to 2 MB, that the
// system is asked to back with large pages where it can: one fault then
// backs a whole region instead of one fault per 4 KB page. A block takes
// whole 4 KB pages, the lowest free run of them; the pages of a block given
// back are free at once and join free neighbours, so the instruction
// objects built after a compile reuse the memory of its code lines, small
// blocks given back included. When the last region block is given back
// every region is unmapped. Where the system cannot map a region (or has no such
// call) blocks come from the heap as before.
#pragma once

#include <cstddef>
#include <new>

namespace GADRY_SCRIPT {
namespace platform {

// A block of at least `bytes` bytes, aligned for any object. Throws
// std::bad_alloc like operator new when there is no memory.
void* takeBlock(std::size_t bytes);
// Gives back a block takeBlock(bytes) returned (the same bytes).
void giveBlock(void* block, std::size_t bytes) noexcept;

// Told by a caller that is about to take about `bytes` bytes of blocks (a
// compile, from its source's size): from 128 KB on (about where backing a
// region costs less than touching that many heap pages one by one) blocks
// come from regions from the next one on, not the first threshold's worth
// from the heap. This holds until a smaller use is told or every region
// block (or, with none taken, every block) is given back.
void expectBlockBytes(std::size_t bytes) noexcept;

// For a holder that takes its other blocks from malloc itself: a block of
// `bytes` bytes from a region, or null where takeBlock would take it from
// the heap (then nothing is counted). giveRegionBlock gives back such a
// block and returns true, or returns false at once for a block that lies in
// no region.
void* takeRegionBlock(std::size_t bytes) noexcept;
bool giveRegionBlock(void* block, std::size_t bytes) noexcept;

// For the tests: whether a block lies in a region (not on the heap), the
// regions mapped now, and whether regions may be used at all (off: every
// block from the heap, as on a system without regions; blocks already in
// regions stay valid). The bytes in use before regions are used can be
// set too (0: regions from the first block), and the bytes of every block
// taken and not given back read, and whether expectBlockBytes has made
// regions come before the threshold.
bool blockInRegion(const void* block) noexcept;
std::size_t blockBytesInUse() noexcept;
std::size_t blockRegionCount() noexcept;
void setBlockRegions(bool enabled) noexcept;
bool blockRegionsEarly() noexcept;
bool blockRegionsEnabled() noexcept;
void setBlockRegionThreshold(std::size_t bytes) noexcept;
std::size_t blockRegionThreshold() noexcept;

// A standard allocator for containers that grow large (the line list's
// tables): storage of 4 KB or more is a block (takeBlock), smaller storage
// comes from the heap. Stateless: any two compare equal.
template <class T>
struct BlockAllocator {
    using value_type = T;
    static constexpr std::size_t BlockFrom = 4096;
    BlockAllocator() noexcept = default;
    template <class U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        return static_cast<T*>(bytes >= BlockFrom ? takeBlock(bytes) : ::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= BlockFrom) giveBlock(p, bytes);
        else ::operator delete(p);
    }
    template <class U>
    bool operator==(const BlockAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const BlockAllocator<U>&) const noexcept { return false; }
};

} // namespace platform
} // namespace GADRY_SCRIPT
