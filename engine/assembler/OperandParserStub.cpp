// Temporary: operand lists are parsed once the assembler lands.
#include "assembler/OperandParser.h"

#include "assembler/Instruction.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void parseOperandList(Assembler&, Instruction& instruction) {
    fatalError("error: operands of '%s' cannot be parsed yet", instruction.nameRef().c_str());
}

} // namespace GADRY_SCRIPT
