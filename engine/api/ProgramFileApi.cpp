// Compiled program files (.gxe) and assembly listings (.gsm).
#include <memory>

#include "assembler/Assembler.h"
#include "assembler/Link.h"
#include "assembler/Listing.h"
#include "assembler/ProgramFile.h"
#include "compiler/CompileContext.h"
#include "gadryScript.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

namespace {
// Compiles a script to a program file or to a listing, and loads a program file back into a
// runtime state. Both compile paths use a temporary assembler and state that end with the call,
// and only the program file path links before writing. Null paths are passed on as empty strings.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
} // namespace

void GADRY_CDECL gadry_compileAsgxeFile(const char* scriptPath, const char* programPath) {
    guardedEntry([&] {
        auto assembler = std::make_unique<Assembler>();
        auto state = std::make_unique<RuntimeState>();  // not registered
        compileFile(*assembler, orEmpty(scriptPath));
        releaseCompileContexts();
        // Linking comes before the write, so the file is produced from the linked assembler; the
        // state serves only this step and is never handed to the host.
        link(*assembler, *state);
        writeProgramFile(orEmpty(programPath), *assembler);
        state.reset();
        assembler.reset();
    });
}

RuntimeState* GADRY_CDECL gadry_loadgxeFile(const char* path) {
    return guardedEntry(static_cast<RuntimeState*>(nullptr), [&] { return loadProgramFile(orEmpty(path)); });
}

void GADRY_CDECL gadry_compileAsgsmFile(const char* scriptPath, const char* listingPath) {
    guardedEntry([&] {
        auto assembler = std::make_unique<Assembler>();
        auto state = std::make_unique<RuntimeState>();  // not registered
        compileFile(*assembler, orEmpty(scriptPath));
        // The text is written as the compiler left it, without assembling.
        writeListing(orEmpty(listingPath), *assembler);
        state.reset();
        assembler.reset();
    });
}

} // namespace GADRY_SCRIPT
