// Temporary: directives are handled once the assembler lands.
#include "assembler/Directives.h"

#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void parseDirective(Assembler&, const std::string& name) {
    fatalError("error: directive '%s' is not available", name.c_str());
}

} // namespace GADRY_SCRIPT
