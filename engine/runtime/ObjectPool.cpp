#include "runtime/ObjectPool.h"

#include "platform/BlockMemory.h"

namespace GADRY_SCRIPT {

ObjectPool* ObjectPool::pool_ = nullptr;

ObjectPool& ObjectPool::make() {
    pool_ = new ObjectPool();
    return *pool_;
}

void ObjectPool::newChunk() {
    const size_t size = nextChunkBytes_;
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(2 * chunks_.size() + 8);
    chunks_.push_back(static_cast<char*>(platform::takeBlock(size)));
    if (nextChunkBytes_ < ChunkBytes) nextChunkBytes_ *= 2;
    next_ = chunks_.back();
    left_ = size;
}

void ObjectPool::release() noexcept {
    // The pool itself goes too (made again with the next pooled object,
    // starting from a small chunk): nothing of it outlives the last object.
    // Chunk i has FirstChunkBytes << i bytes, at most ChunkBytes.
    size_t size = FirstChunkBytes;
    for (char* chunk : chunks_) {
        platform::giveBlock(chunk, size);
        if (size < ChunkBytes) size *= 2;
    }
    pool_ = nullptr;
    delete this;
}

} // namespace GADRY_SCRIPT
