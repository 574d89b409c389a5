#include "runtime/HostCallStack.h"

#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

void makeRoomForHostPush(RuntimeState& state) {
    if (state.running || state.callReturnIp != -1 || !state.stack) return;
    RuntimeStack& stack = *state.stack;
    const int32_t pushed = stack.top;
    if (pushed < TemporaryCells || pushed >= state.globalCount) return;
    if (int64_t{state.globalCount} + pushed >= stack.size) return;  // the push itself reports the overflow
    // Highest first: the two ranges may overlap.
    for (int32_t k = pushed - 1; k >= 0; --k) stack.cells[state.globalCount + k] = stack.cells[k];
    stack.top = state.globalCount + pushed;
}

} // namespace GADRY_SCRIPT
