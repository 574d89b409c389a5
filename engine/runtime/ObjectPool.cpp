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
    // The pool itself goes too (made again with the next pooled object,
    // starting from a small chunk): nothing of it outlives the last object.
    for (char* chunk : chunks_) ::operator delete(chunk);
    pool_ = nullptr;
    delete this;
}

} // namespace GADRY_SCRIPT
