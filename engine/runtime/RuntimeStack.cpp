/*
 * Builds the cell array with one cell beyond size, so that cells[0], which pop() returns on an
 * empty stack, exists even at size 0.
 */
#include "runtime/RuntimeStack.h"

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void stackOutOfRange() { fatalError("error: runtime stack out of range!"); }

RuntimeStack::RuntimeStack(int32_t cellsWanted) {
    if (cellsWanted < 0) cellsWanted = 0;
    size = cellsWanted;
    storage_ = std::make_unique<Value[]>(static_cast<size_t>(cellsWanted) + 1);
    cells = storage_.get();
}

} // namespace GADRY_SCRIPT
