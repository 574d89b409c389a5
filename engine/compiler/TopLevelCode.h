// Top-level code: statements and initialisers outside every function.
#pragma once

namespace GADRY_SCRIPT {

class CompileContext;

// The reserved names of the function that holds a script's top-level code
// and of the global that records that it has run on a state.
constexpr const char* GlobalInitFunction = "__globalInit";
constexpr const char* GlobalInitDoneVar = "__globalInitDone";

// Moves the instructions and labels compiled outside every function, in
// source order, into the function "__globalInit" ahead of all functions
// (a run of Main ends where Main's code ends), and makes Main and every
// compiled function copy call it first, once per state (guarded by the
// global "__globalInitDone"). Runs after the statement loop, before the
// global declarations are emitted. A script without top-level code is left
// exactly as it is.
void placeTopLevelCode(CompileContext& ctx);

} // namespace GADRY_SCRIPT
