// The shared operand-list parser: the parse operation of every instruction.
// Reads the written operands with the assembler's lexer, checks them against
// the instruction's masks and appends their records (Instruction::
// appendOperand / appendNameOperand), up to and including the ';'.
#pragma once

#include <cstdint>
#include <string>

namespace GADRY_SCRIPT {

class Assembler;
class Instruction;

void parseOperandList(Assembler& assembler, Instruction& instruction);

// The ValueKind of the written operand that begins with the token just read
// (its code given, its text in assembler.tokenText): Int, Float, String,
// RetVal, DataChunk, for an identifier Name, Var, Array or Label (an
// identifier that is none of them is a fatal error), Null for anything else.
uint32_t classifyOperand(int token, const Instruction& instruction, Assembler& assembler);

// The number of instruction words between the scan position and the first
// "Lab : name" further on in the text, in whatever function it stands, or
// -1; the lexer position is left as it is.
int32_t findLabelAhead(Assembler& assembler, const std::string& name);

// The position of text in the assembler's string table, appended when absent.
int32_t internString(Assembler& assembler, const std::string& text);

} // namespace GADRY_SCRIPT
