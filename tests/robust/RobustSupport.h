// Helpers of the robustness tests: every call goes through the error
// handler, so a rejected input returns here with its message.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

#include "gadryScript.h"
#include "runtime/Fatal.h"

namespace robust {

inline std::string& seenMessage() {
    static std::string seen;
    return seen;
}
inline void recordError(const char* message) { seenMessage() = message; }

// Runs body as an exported call would and returns the fatal message it
// raised, or "" when it finished without one.
inline std::string fatalOf(const std::function<void()>& body) {
    GADRY_SCRIPT::gadry_setErrorHandler(recordError);
    seenMessage().clear();
    bool failed = true;
    GADRY_SCRIPT::guardedEntry([&] {
        body();
        failed = false;
    });
    GADRY_SCRIPT::gadry_setErrorHandler(nullptr);
    return failed ? seenMessage() : std::string();
}

// A fresh folder of this test program under the system's temporary folder.
inline const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("gadry-robust-" + std::to_string(getpid()));
        std::filesystem::remove_all(d);
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = (scratchDir() / name).string();
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string repeat(const std::string& piece, int n) {
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

} // namespace robust
