// Temporary: CallHost and CallDll until the host-function code lands.
#include "runtime/HostCall.h"

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void executeCallHost(RuntimeState&, Instruction&) { fatalError("runtime error: CallHost is not available"); }
void executeCallDll(RuntimeState&, Instruction&) { fatalError("runtime error: CallDll is not available"); }

} // namespace GADRY_SCRIPT
