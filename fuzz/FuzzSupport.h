// Shared set-up of the fuzz targets: the engine's error handler is installed
// so that every rejected input returns into the target instead of ending the
// process, and standard input is at end of file so that scripts reading keys
// or lines never wait.
#pragma once

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "gadryScript.h"

namespace fuzzsupport {

inline void ignoreError(const char*) {}

inline void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    GADRY_SCRIPT::gadry_setErrorHandler(ignoreError);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::abort();
    // Script output is noise for the fuzzer.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    GADRY_SCRIPT::gadry_initScript();
}

// A private scratch folder for targets that go through files.
inline const std::string& scratchDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/gadry-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        return std::string(made);
    }();
    return dir;
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Runs a state one instruction per call (a budget of 0 steps exactly one),
// at most maxSteps of them: the same inputs always go as far, whatever the
// machine's speed. Whether the run ended (or failed) within them.
inline bool runSteps(GADRY_SCRIPT::RuntimeState* state, int maxSteps) {
    for (int step = 0; step < maxSteps; ++step)
        if (!GADRY_SCRIPT::gadry_doExecute(state, 0)) return true;
    return false;
}

inline bool contains(const uint8_t* data, size_t size, const char* word) {
    std::string text(reinterpret_cast<const char*>(data), size);
    return text.find(word) != std::string::npos;
}

} // namespace fuzzsupport
