// Compiles a script text into a registered state (gadry_loadScriptCode).
#include "FuzzSupport.h"

// Turns away texts that import libraries or hold a NUL byte with -1, which keeps them out of
// libFuzzer's corpus, and destroys each state the others yield.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::setUpOnce();
    if (fuzzsupport::contains(data, size, "__importdll")) return -1;
    std::string code(reinterpret_cast<const char*>(data), size);
    if (code.find('\0') != std::string::npos) return -1;
    GADRY_SCRIPT::RuntimeState* state = GADRY_SCRIPT::gadry_loadScriptCode(code.c_str());
    if (state != nullptr) GADRY_SCRIPT::gadry_destroyRuntimeState(state);
    return 0;
}
