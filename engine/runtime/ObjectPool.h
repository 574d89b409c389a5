// Storage for the small objects a program is made of: instruction objects
// and the records of the function and variable tables (their map nodes and
// shared records). A program has thousands of them, made and freed
// together, so they come from free lists by size cut from large chunks (the
// engine's block memory: platform/BlockMemory.h); the chunks go back once
// the last pooled object is freed (a host that drops every state and
// unloads the library keeps nothing).
//
// One pool for the process; like the objects, it belongs to one thread at a
// time. Builds with the address sanitizer take every object from the heap.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace GADRY_SCRIPT {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool PooledObjects = false;  // the sanitizer sees every object on its own
#else
constexpr bool PooledObjects = true;
#endif

// Blocks of one size class (multiples of Granule bytes up to MaxPooled) are
// cut from chunks; a freed block goes on its class's list.
class ObjectPool {
public:
    static constexpr size_t Granule = 8;
    static constexpr size_t MaxPooled = 1024;
    static constexpr size_t ChunkBytes = 64 * 1024;
    static constexpr size_t FirstChunkBytes = 4096;

    // A block of size bytes (at most MaxPooled) from the process's pool.
    static void* allocate(size_t size) { return (pool_ != nullptr ? *pool_ : make()).take(size); }
    // Gives back a block allocate(size) returned.
    static void deallocate(void* p, size_t size) noexcept { pool_->give(p, size); }

    void* take(size_t size) {
        const size_t cls = (size + Granule - 1) / Granule;
        FreeBlock*& head = free_[cls];
        ++live_;
        if (head != nullptr) {
            FreeBlock* b = head;
            head = b->next;
            return b;
        }
        const size_t bytes = cls * Granule;
        if (left_ < bytes) newChunk();
        void* b = next_;
        next_ += bytes;
        left_ -= bytes;
        return b;
    }

    void give(void* p, size_t size) noexcept {
        const size_t cls = (size + Granule - 1) / Granule;
        FreeBlock* b = static_cast<FreeBlock*>(p);
        b->next = free_[cls];
        free_[cls] = b;
        if (--live_ == 0) release();  // the last statement: release deletes the pool
    }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    FreeBlock* free_[MaxPooled / Granule + 1] = {};
    std::vector<char*> chunks_;
    char* next_ = nullptr;
    size_t left_ = 0;
    size_t live_ = 0;
    size_t nextChunkBytes_ = FirstChunkBytes;

    // Made with the first pooled object and deleted with the last one (never
    // by static destruction: objects may outlive it).
    static ObjectPool* pool_;
    [[gnu::noinline]] static ObjectPool& make();
    // The first chunk small (a short program touches little), each next
    // one twice the size up to ChunkBytes.
    [[gnu::noinline]] void newChunk();
    [[gnu::noinline]] void release() noexcept;
};

// An allocator for containers and shared records kept in the pool (blocks
// larger than the pool's, and every block under the sanitizer, come from
// the heap). Stateless: any two compare equal.
template <class T>
struct PooledAllocator {
    using value_type = T;
    PooledAllocator() noexcept = default;
    template <class U>
    PooledAllocator(const PooledAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        const size_t bytes = n * sizeof(T);
        if (!PooledObjects || bytes > ObjectPool::MaxPooled || alignof(T) > ObjectPool::Granule)
            return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(ObjectPool::allocate(bytes));
    }
    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (!PooledObjects || bytes > ObjectPool::MaxPooled || alignof(T) > ObjectPool::Granule) {
            ::operator delete(p);
            return;
        }
        ObjectPool::deallocate(p, bytes);
    }
    template <class U>
    bool operator==(const PooledAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const PooledAllocator<U>&) const noexcept { return false; }
};

} // namespace GADRY_SCRIPT
