// The execution of CallHost and CallDll (implemented with the host-function
// and DLL-call code). The instruction (a CallHostInstruction or a
// CallDllInstruction) has a Name record as operand 0; its boundTarget /
// boundVersion fields may cache the looked-up record: prepare() clears them,
// and RuntimeState::hostFunctionsVersion changes whenever the state's
// host-function table does.
#pragma once

namespace GADRY_SCRIPT {

class RuntimeState;
class Instruction;

void executeCallHost(RuntimeState& state, Instruction& instruction);
void executeCallDll(RuntimeState& state, Instruction& instruction);

} // namespace GADRY_SCRIPT
