// Compiles a script file with its includes. The input is split at lines that
// read "//--file--" into main.gdr, inc1.gdr, inc2.gdr, ... so that the
// fuzzer can build include graphs (cycles included).
#include "FuzzSupport.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::setUpOnce();
    if (fuzzsupport::contains(data, size, "__importdll")) return -1;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    const std::string marker = "//--file--\n";
    size_t start = 0;
    while (parts.size() < 4) {
        size_t at = text.find(marker, start);
        if (at == std::string::npos) break;
        parts.push_back(text.substr(start, at - start));
        start = at + marker.size();
    }
    parts.push_back(text.substr(start));
    const std::string& dir = fuzzsupport::scratchDir();
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string name = i == 0 ? "main.gdr" : "inc" + std::to_string(i) + ".gdr";
        fuzzsupport::writeFile(dir + "/" + name, reinterpret_cast<const uint8_t*>(parts[i].data()),
                               parts[i].size());
    }
    // Include names are relative to the current folder; the fuzzer's own
    // paths (corpus, artifacts, fork mode) are relative to the original one.
    static const std::string home = [] {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer) == nullptr) std::abort();
        return std::string(buffer);
    }();
    if (chdir(dir.c_str()) != 0) std::abort();
    GADRY_SCRIPT::RuntimeState* state = GADRY_SCRIPT::gadry_loadScriptFile("main.gdr");
    if (state != nullptr) GADRY_SCRIPT::gadry_destroyRuntimeState(state);
    if (chdir(home.c_str()) != 0) std::abort();
    return 0;
}
