// Loading the DLLs a program declares and binding its DLL functions: the
// second step of the preparation before a run (runtime/Run.h calls it).
#pragma once

namespace GADRY_SCRIPT {

class RuntimeState;

// Loads every DLL of state.dllNames not loaded yet and binds every function
// of state.dllFunctions (fatal errors "error: load dll '%s' fail!" and
// "error: can't find function '%s' in dll").
void bindDllFunctions(RuntimeState& state);

} // namespace GADRY_SCRIPT
