// The shared operand-list parser: the parse operation of every instruction.
// Reads the written operands with the assembler's lexer, checks them against
// the instruction's masks and appends their records (Instruction::
// appendOperand / appendNameOperand), up to and including the ';'.
#pragma once

namespace GADRY_SCRIPT {

class Assembler;
class Instruction;

void parseOperandList(Assembler& assembler, Instruction& instruction);

} // namespace GADRY_SCRIPT
