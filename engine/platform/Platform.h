// The engine's only window onto the operating system: shared libraries, a
// millisecond tick counter, the debugger output channel, an unechoed key
// read and a hint for memory about to be written. Everything else in the engine is portable standard C++.
#pragma once

#include <cstddef>
#include <cstdint>

namespace GADRY_SCRIPT {
namespace platform {

// Opens a shared library. The name is tried as given first; a name of the
// form NAME.dll is then tried in the platform's own forms (libNAME.so and
// NAME.so), each in the current directory and on the loader's search path,
// and last in the folder of the engine library itself.
// Returns null when nothing could be opened.
void* openLibrary(const char* name);
// The address of an exported symbol, or null.
void* findSymbol(void* library, const char* symbol);
void freeLibrary(void* library);

// Milliseconds since an arbitrary start, 32 bits wide, wrapping like the
// Windows tick count. Differences computed in uint32_t stay correct across
// the wrap.
uint32_t tickCount();

// The debugger output channel. On Windows this is OutputDebugStringA. On
// other systems the text is written to standard error only while a debugger
// (a tracer) is attached to the process, and is otherwise dropped.
void debugOutput(const char* text);

// Waits for one key without echo and returns it. When standard input is a
// terminal it is put in unbuffered, unechoed mode for the read; otherwise one
// byte is read, and at end of input (or on an error) -1 is returned at once.
int readKey();

} // namespace platform
} // namespace GADRY_SCRIPT
