// Small blocks from free lists, for objects the compiler makes and frees by
// the ten thousand (code lines, symbol records and the nodes of the symbol
// tables): one free list per 16-byte size, carved from chunks of 8 blocks at
// first, doubling up to 128 (a short script touches little memory).
// When the last block taken from a pool has been given back, every chunk of
// that pool goes back (chunks come from the engine's block memory,
// platform/BlockMemory.h), so the memory serves what comes next.
// All state is plain pointers and counts: a reference released during
// process exit still finds it intact. Each Tag is a pool of its own; the
// compiler runs one compilation at a time (no locking).
#pragma once

#include <cstddef>
#include <new>

#include "platform/BlockMemory.h"

namespace GADRY_SCRIPT {

template <class Tag>
class BlockPool {
public:
    static constexpr size_t Step = 16;
    static constexpr size_t Classes = 33; // blocks up to 512 bytes
    static constexpr size_t FirstChunkBlocks = 8;
    static constexpr size_t MaxChunkBlocks = 128;
    static constexpr size_t MaxChunkBytes = 65536;

    static void* take(size_t bytes) {
        const size_t k = (bytes + Step - 1) / Step;
        if (k >= Classes) return ::operator new(bytes);
        State& s = state();
        if (s.heads[k] == nullptr) refill(s, k);
        Free* f = s.heads[k];
        s.heads[k] = f->next;
        ++s.live;
        return f;
    }

    static void give(void* p, size_t bytes) noexcept {
        const size_t k = (bytes + Step - 1) / Step;
        if (k >= Classes) {
            ::operator delete(p);
            return;
        }
        State& s = state();
        Free* f = static_cast<Free*>(p);
        f->next = s.heads[k];
        s.heads[k] = f;
        if (--s.live == 0) releaseChunks(s);
    }

    // Blocks taken and not given back (for the tests).
    static size_t liveBlocks() noexcept { return state().live; }

private:
    struct Free {
        Free* next;
    };
    // Each chunk begins with the link to the chunk made before it and its
    // own size.
    struct alignas(16) ChunkHeader {
        ChunkHeader* previous;
        size_t bytes;
    };
    struct State {
        Free* heads[Classes];
        ChunkHeader* chunks;
        size_t live;
        size_t chunkBlocks[Classes]; // blocks of the last chunk made for each size (0: none yet)
    };

    static State& state() {
        static State s = {};
        return s;
    }

    static void refill(State& s, size_t k) {
        const size_t size = k * Step;
        size_t& count = s.chunkBlocks[k];
        count = count == 0 ? FirstChunkBlocks : (count < MaxChunkBlocks ? count * 2 : MaxChunkBlocks);
        // A full chunk within 64 KB, the size of the other engine blocks it
        // may reuse.
        if (sizeof(ChunkHeader) + size * count > MaxChunkBytes) count = (MaxChunkBytes - sizeof(ChunkHeader)) / size;
        const size_t bytes = sizeof(ChunkHeader) + size * count;
        char* chunk = static_cast<char*>(platform::takeBlock(bytes));
        auto* header = reinterpret_cast<ChunkHeader*>(chunk);
        header->previous = s.chunks;
        header->bytes = bytes;
        s.chunks = header;
        char* blocks = chunk + sizeof(ChunkHeader);
        for (size_t i = count; i-- > 0;) {
            Free* f = reinterpret_cast<Free*>(blocks + i * size);
            f->next = s.heads[k];
            s.heads[k] = f;
        }
    }

    static void releaseChunks(State& s) noexcept {
        while (s.chunks != nullptr) {
            ChunkHeader* previous = s.chunks->previous;
            platform::giveBlock(s.chunks, s.chunks->bytes);
            s.chunks = previous;
        }
        for (Free*& head : s.heads) head = nullptr;
        for (size_t& count : s.chunkBlocks) count = 0;
    }
};

// A standard allocator drawing from BlockPool<Tag>.
template <class T, class Tag>
struct PoolAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = PoolAllocator<U, Tag>;
    };
    PoolAllocator() = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U, Tag>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(BlockPool<Tag>::take(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { BlockPool<Tag>::give(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PoolAllocator<U, Tag>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const PoolAllocator<U, Tag>&) const noexcept { return false; }
};

} // namespace GADRY_SCRIPT
