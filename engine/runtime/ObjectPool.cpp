#include "runtime/ObjectPool.h"

namespace GADRY_SCRIPT {

ObjectPool* ObjectPool::pool_ = nullptr;

ObjectPool& ObjectPool::make() {
    pool_ = new ObjectPool();
    return *pool_;
}

void ObjectPool::newChunk() {
    const size_t size = nextChunkBytes_;
    if (nextChunkBytes_ < ChunkBytes) nextChunkBytes_ *= 2;
    chunks_.push_back(static_cast<char*>(::operator new(size)));
    next_ = chunks_.back();
    left_ = size;
}

void ObjectPool::release() noexcept {
    for (char* chunk : chunks_) ::operator delete(chunk);
    chunks_.clear();
    for (FreeBlock*& head : free_) head = nullptr;
    next_ = nullptr;
    left_ = 0;
}

} // namespace GADRY_SCRIPT
