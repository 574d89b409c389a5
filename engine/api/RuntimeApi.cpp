// Exported entry points of running and destroying a loaded program.
#include "gadryScript.h"
#include "runtime/EngineRegistry.h"
#include "runtime/Fatal.h"
#include "runtime/Run.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

// Lets the host run a state to its end or in budgeted slices, ask whether it is running, and
// destroy it through the registry. Running a null state does nothing.
void GADRY_CDECL gadry_execute(RuntimeState* state) {
    guardedEntry([&] {
        if (state == nullptr) return;
        runToEnd(*state);
    });
}

bool GADRY_CDECL gadry_doExecute(RuntimeState* state, unsigned long budgetMs) {
    return guardedEntry(false, [&]() -> bool {
        if (state == nullptr) return false;
        // Where unsigned long has 64 bits, a plain cast would turn 0x100000000 into 0, so larger
        // budgets are capped at the 32-bit maximum.
        const uint32_t budget = budgetMs > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(budgetMs);
        return runSlice(*state, budget);
    });
}

void GADRY_CDECL gadry_destroyRuntimeState(RuntimeState* state) {
    guardedEntry([&] { EngineRegistry::instance().destroyState(state); });
}

} // namespace GADRY_SCRIPT

namespace GADRY_SCRIPT {

bool GADRY_CDECL gadry_isRunning(RuntimeState* state) {
    return guardedEntry(false, [&] { return state != nullptr && state->running; });
}

} // namespace GADRY_SCRIPT
