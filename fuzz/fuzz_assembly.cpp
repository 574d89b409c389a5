// Assembles and links assembly text (linkText) into a fresh state, then runs
// a linked program for a bounded number of steps. Texts that import libraries
// are skipped: loading arbitrary shared objects is not an input surface.
#include "FuzzSupport.h"

#include <memory>

#include "assembler/Link.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::setUpOnce();
    if (fuzzsupport::contains(data, size, "__importdll")) return -1;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos) return -1;
    auto state = std::make_unique<GADRY_SCRIPT::RuntimeState>();
    bool linked = false;
    GADRY_SCRIPT::guardedEntry([&] {
        GADRY_SCRIPT::linkText(text.c_str(), *state);
        linked = true;
    });
    if (!linked) return 0;
    fuzzsupport::runSteps(state.get(), 20000);
    return 0;
}
