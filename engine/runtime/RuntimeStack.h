// The runtime stack of a loaded program: a fixed array of cells. Globals lie
// at the bottom (cells 0 .. globalCount-1, the seven compiler temporaries
// first), frames of running functions above them.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/Value.h"

namespace GADRY_SCRIPT {

[[noreturn]] void stackOutOfRange();  // "error: runtime stack out of range!"

class RuntimeStack {
public:
    // size cells, all Null; top 0.
    explicit RuntimeStack(int32_t size);

    int32_t top = 0;   // cells in use
    int32_t size = 0;  // capacity in cells
    Value* cells = nullptr;

    // Copies v into cells[top] (copy rule) and raises top; a full stack is a
    // fatal error.
    void push(const Value& v) {
        if (top >= size) stackOutOfRange();
        copyValue(cells[top], v);
        ++top;
    }
    // Pushes a reference to a whole chunk (intValue -1).
    void pushChunkRef(int32_t chunk) {
        if (top >= size) stackOutOfRange();
        setChunkRef(cells[top], chunk);
        ++top;
    }
    // i >= 0: cells[i] (i < top); i < 0: cells[top + i] (>= 0). Any other
    // index is a fatal error.
    Value& at(int32_t i) {
        const int32_t j = i >= 0 ? i : top + i;
        if (j < 0 || j >= top || i >= top) stackOutOfRange();
        return cells[j];
    }
    // The cell at absolute index i, which must be below top.
    Value& cell(int32_t i) {
        if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(top)) stackOutOfRange();
        return cells[i];
    }
    // Lowers top by one (not below 0) and returns the cell at the new top;
    // popping an empty stack yields cell 0.
    Value& pop() {
        if (--top < 0) top = 0;
        return cells[top];
    }
    void drop(int32_t n) {
        top -= n;
        if (top < 0) top = 0;
    }

private:
    struct ReleaseCells {
        void operator()(Value* cells) const;
    };
    std::unique_ptr<Value[], ReleaseCells> storage_;
};

} // namespace GADRY_SCRIPT
