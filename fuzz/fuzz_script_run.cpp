// Compiles a script and runs it one instruction per slice, a bounded number
// of them, so that endless loops end with the budget.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::setUpOnce();
    if (fuzzsupport::contains(data, size, "__importdll")) return -1;
    std::string code(reinterpret_cast<const char*>(data), size);
    if (code.find('\0') != std::string::npos) return -1;
    GADRY_SCRIPT::RuntimeState* state = GADRY_SCRIPT::gadry_loadScriptCode(code.c_str());
    if (state == nullptr) return 0;
    fuzzsupport::runSteps(state, 20000);
    GADRY_SCRIPT::gadry_destroyRuntimeState(state);
    return 0;
}
