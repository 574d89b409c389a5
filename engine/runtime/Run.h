// Running a loaded program: the preparation before a run, locating Main, the
// two run loops and the host-requested function run.
//
// Every function here may raise a fatal error. With an error handler set,
// the run entry points (runToEnd, runSlice, runFunction) leave the state idle
// (RuntimeState::resetAfterFailure) before the error unwinds further.
#pragma once

#include <cstdint>
#include <string>

namespace GADRY_SCRIPT {

class RuntimeState;

// Copies the global host functions the state lacks into it, loads and binds
// the DLL functions, and binds the code on first use. Done whenever a run
// starts from the beginning (running false), also before a host call.
void prepareRun(RuntimeState& state);
// Finds Main, builds the globals and Main's frame, sets running.
void locateMain(RuntimeState& state);

// gadry_execute: prepares and locates Main unless running, then runs to the
// end of Main or to a pause.
void runToEnd(RuntimeState& state);
// gadry_doExecute: true while the program has more to run.
bool runSlice(RuntimeState& state, uint32_t budgetMs);
// Runs one script function (its full name, signature included) to its
// return; the caller has pushed the arguments and finds the result in
// retVal. Does not prepare: callers prepare first when the state is idle.
void runFunction(RuntimeState& state, const std::string& name);

} // namespace GADRY_SCRIPT
