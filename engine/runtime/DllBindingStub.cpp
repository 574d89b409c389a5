// Temporary: binding does nothing until the DLL-call code lands.
#include "runtime/DllBinding.h"

namespace GADRY_SCRIPT {

void bindDllFunctions(RuntimeState&) {}

} // namespace GADRY_SCRIPT
