// Compiling for a program that is linked next: the code lines go to the
// assembler as they are (assembler/CodeLineIntake.h) when it can take them
// so, and as assembly text otherwise. Listings and program files take the
// text (compileFile, compileLines).
#pragma once

namespace GADRY_SCRIPT {

class Assembler;
class CompileContext;

// Hands the finished code lines of ctx to a new assembler: taken directly
// when codeLineIntakeDirect() and the lines allow it, else written into its
// text (after starting it over).
void handOverCodeLines(const CompileContext& ctx, Assembler& assembler);

// compileFile into a new assembler, handing the code lines over; the
// context keeps no source and no symbol tables (it is to be released next).
CompileContext& compileFileForLink(Assembler& assembler, const char* path);
// compileLines into a new assembler, handing the code lines over; the
// context keeps no source and no symbol tables.
void compileLinesForLink(CompileContext& ctx, Assembler& assembler);

} // namespace GADRY_SCRIPT
