#include "runtime/RuntimeStack.h"

#include <cstdlib>
#include <new>
#include <type_traits>

#include "platform/Platform.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void stackOutOfRange() { fatalError("error: runtime stack out of range!"); }

RuntimeStack::RuntimeStack(int32_t cellsWanted) {
    if (cellsWanted < 0) cellsWanted = 0;
    size = cellsWanted;
    // A default cell is all zero bytes but its kind: the block comes zeroed
    // (a large one as fresh pages, without a pass of its own), is backed
    // with memory in one request (one in place of a page fault per page:
    // 5000 cells are 40 pages), and then only the kinds are written.
    static_assert(std::is_aggregate_v<Value> && std::is_trivially_destructible_v<Value>,
                  "cells live in zeroed memory");
    static_assert(sizeof(Value) == 4 * sizeof(int32_t) + sizeof(const char*) + 2 * sizeof(int32_t),
                  "a cell has no padding");
    const size_t count = static_cast<size_t>(cellsWanted) + 1;
    void* memory = std::calloc(count, sizeof(Value));
    if (memory == nullptr) throw std::bad_alloc();
    platform::prepareForWrite(memory, count * sizeof(Value));
    Value* first = static_cast<Value*>(memory);
    // Eight kinds a round, then the rest.
    Value* c = first;
    Value* const end = first + count;
    for (Value* const lastRound = first + count / 8 * 8; c != lastRound; c += 8) {
        c[0].kind = ValueKind::Null;
        c[1].kind = ValueKind::Null;
        c[2].kind = ValueKind::Null;
        c[3].kind = ValueKind::Null;
        c[4].kind = ValueKind::Null;
        c[5].kind = ValueKind::Null;
        c[6].kind = ValueKind::Null;
        c[7].kind = ValueKind::Null;
    }
    for (; c != end; ++c) c->kind = ValueKind::Null;
    storage_.reset(first);
    cells = first;
}

void RuntimeStack::ReleaseCells::operator()(Value* cells) const { std::free(cells); }

} // namespace GADRY_SCRIPT
