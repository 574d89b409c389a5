#include "runtime/RuntimeStack.h"

#include <cstdlib>
#include <new>
#include <type_traits>

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void stackOutOfRange() { fatalError("error: runtime stack out of range!"); }

RuntimeStack::RuntimeStack(int32_t cellsWanted) {
    if (cellsWanted < 0) cellsWanted = 0;
    size = cellsWanted;
    // A default cell is all zero bytes, its kind Null among them: the block
    // comes zeroed (a large one as fresh pages, which are backed only when
    // a run first reaches them) and needs no pass of its own.
    static_assert(ValueKind::Null == 0, "a zeroed cell is a Null cell");
    static_assert(std::is_aggregate_v<Value> && std::is_trivially_destructible_v<Value>,
                  "cells live in zeroed memory");
    static_assert(sizeof(Value) == 4 * sizeof(int32_t) + sizeof(const char*) + 2 * sizeof(int32_t),
                  "a cell has no padding");
    const size_t count = static_cast<size_t>(cellsWanted) + 1;
    void* memory = std::calloc(count, sizeof(Value));
    if (memory == nullptr) throw std::bad_alloc();
    Value* first = static_cast<Value*>(memory);
    storage_.reset(first);
    cells = first;
}

void RuntimeStack::ReleaseCells::operator()(Value* cells) const { std::free(cells); }

} // namespace GADRY_SCRIPT
