// Compiles a script and runs it in short time slices, a bounded number of
// them, so that endless loops end with the budget.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::setUpOnce();
    if (fuzzsupport::contains(data, size, "__importdll")) return -1;
    std::string code(reinterpret_cast<const char*>(data), size);
    if (code.find('\0') != std::string::npos) return -1;
    GADRY_SCRIPT::RuntimeState* state = GADRY_SCRIPT::gadry_loadScriptCode(code.c_str());
    if (state == nullptr) return 0;
    for (int slice = 0; slice < 20; ++slice)
        if (!GADRY_SCRIPT::gadry_doExecute(state, 1)) break;
    GADRY_SCRIPT::gadry_destroyRuntimeState(state);
    return 0;
}
