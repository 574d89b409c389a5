// Helpers shared by the program-file, listing and host-access tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "gadryScript.h"
#include "runtime/Fatal.h"

namespace filetest {

// A scratch folder of its own for each test program run, removed at exit.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        path = std::filesystem::path(GADRY_BINARY_DIR) / "tests-scratch" /
               ("files-" + std::to_string(static_cast<long>(::getpid())));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline const std::filesystem::path& scratchDir() {
    static const ScratchDir dir;
    return dir.path;
}

inline std::string scratchPath(const std::string& name) { return (scratchDir() / name).string(); }

inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian builders for expected file bytes.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& i32(int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(u >> (8 * k)));
        return *this;
    }
    Bytes& u8(uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& zeros(int n) {
        b.insert(b.end(), static_cast<std::size_t>(n), 0);
        return *this;
    }
    Bytes& str(const std::string& s) {
        i32(static_cast<int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// Installs a recording error handler for the scope of a test.
class ErrorCapture {
public:
    ErrorCapture() {
        messages().clear();
        GADRY_SCRIPT::gadry_setErrorHandler(&ErrorCapture::record);
    }
    ~ErrorCapture() { GADRY_SCRIPT::gadry_setErrorHandler(nullptr); }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> m;
        return m;
    }
    std::string last() const { return messages().empty() ? std::string() : messages().back(); }
    std::size_t count() const { return messages().size(); }

private:
    static void record(const char* message) { messages().push_back(message); }
};

} // namespace filetest
