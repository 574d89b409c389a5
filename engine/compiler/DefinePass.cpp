// The "#define" pass.
#include "compiler/CompileContext.h"
#include "compiler/ScriptLexer.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void runDefinePass(CompileContext& ctx) {
    (void)ctx; // filled in below
}

} // namespace GADRY_SCRIPT
