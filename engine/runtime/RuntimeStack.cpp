#include "runtime/RuntimeStack.h"

#include <new>
#include <type_traits>

#include "platform/Platform.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void stackOutOfRange() { fatalError("error: runtime stack out of range!"); }

RuntimeStack::RuntimeStack(int32_t cellsWanted) {
    if (cellsWanted < 0) cellsWanted = 0;
    size = cellsWanted;
    // The block is asked for whole before the cells are written (one request
    // in place of a page fault per page: 5000 cells are 40 pages).
    const size_t count = static_cast<size_t>(cellsWanted) + 1;
    void* memory = ::operator new(count * sizeof(Value));
    platform::prepareForWrite(memory, count * sizeof(Value));
    Value* first = static_cast<Value*>(memory);
    for (size_t i = 0; i < count; ++i) ::new (static_cast<void*>(first + i)) Value();
    storage_.reset(first);
    cells = first;
}

void RuntimeStack::ReleaseCells::operator()(Value* cells) const {
    static_assert(std::is_trivially_destructible_v<Value>, "cells are released without destructors");
    ::operator delete(static_cast<void*>(cells));
}

} // namespace GADRY_SCRIPT
