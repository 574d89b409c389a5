// Linking: turns the text held by an Assembler into a runnable RuntimeState.
#pragma once

namespace GADRY_SCRIPT {

class Assembler;
class RuntimeState;

// Assembles the assembler's text (Assembler::assemble) and fills `state`,
// which the caller has constructed empty: globalCount, stackSize, the
// function, variable and DLL-function tables (sharing the assembler's
// records), DLL names, fresh chunk records made from the NewData
// prototypes, the instructions (the state owns them from here on; the
// assembler keeps readable pointers), the string table and a stack of
// stackSize Null cells; then binds the code (RuntimeState::bindCode).
//
// Before the state is touched the program is checked: a function left
// without its '}', NewData numbers with gaps, more than 40000 instructions,
// and jump targets, string indexes or New numbers outside their tables are
// fatal errors. The assembler stays valid for the program-file writer and is
// destroyed by the caller. A state is linked once.
void link(Assembler& assembler, RuntimeState& state);

// link for a caller that drops the assembler right after: the function,
// variable and DLL tables and the DLL names move into the state instead of
// being copied (the state ends up exactly as link leaves it); the assembler
// keeps none of them.
void linkAndHandOver(Assembler& assembler, RuntimeState& state);

// Convenience for hosts and tests: a new assembler over `text` (stored as
// line 0 onwards, one line per '\n'), linked into `state`.
void linkText(const char* text, RuntimeState& state);

} // namespace GADRY_SCRIPT
