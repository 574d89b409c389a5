// Loads a compiled program file (gadry_loadgxeFile) from arbitrary bytes.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::setUpOnce();
    static const std::string path = fuzzsupport::scratchDir() + "/input.gxe";
    fuzzsupport::writeFile(path, data, size);
    GADRY_SCRIPT::RuntimeState* state = GADRY_SCRIPT::gadry_loadgxeFile(path.c_str());
    if (state != nullptr) GADRY_SCRIPT::gadry_destroyRuntimeState(state);
    return 0;
}
