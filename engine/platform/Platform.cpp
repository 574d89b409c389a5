/*
 * Wraps the operating system calls the engine needs, with a Windows and a POSIX branch chosen at
 * compile time. A library handle comes from openLibrary, which tries file names through openExact,
 * then serves findSymbol and ends in freeLibrary; a failed open or lookup gives null. The other
 * functions stand alone and keep no state between calls, though readKey changes the terminal's
 * settings for the length of its read.
 */
#include "platform/Platform.h"

#include <cstdio>
#include <cstring>
#include <string>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <conio.h>
#else
#  include <dlfcn.h>
#  include <termios.h>
#  include <time.h>
#  include <unistd.h>
#endif

namespace GADRY_SCRIPT {
namespace platform {

namespace {

void* openExact(const std::string& name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(LoadLibraryA(name.c_str()));
#else
    // RTLD_NOW resolves undefined symbols during the open, so a missing one fails here instead of
    // at a later call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries
    // loaded afterwards.
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

// Only text is lowered, so suffix must be given in lower case: "NAME.DLL" ends with ".dll".
bool endsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[text.size() - n + i];
        char b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

#if !defined(_WIN32)
// The folder of the object this code is linked into (the engine library, or
// a program linking the engine directly), with a trailing '/'; "" when
// unknown.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&openExact), &info) == 0 || info.dli_fname == nullptr) return std::string();
    std::string path(info.dli_fname);
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
#endif

} // namespace

void* openLibrary(const char* name) {
    if (name == nullptr) return nullptr;
    std::string given(name);
    if (void* lib = openExact(given)) return lib;
#if !defined(_WIN32)
    // A script written for Windows names "NAME.dll"; look for the shared
    // object of the same stem, first beside the working directory, then on
    // the loader's path.
    std::string stem = given;
    if (endsWith(stem, ".dll")) stem.resize(stem.size() - 4);
    std::string dir;
    std::string base = stem;
    size_t slash = stem.find_last_of('/');
    if (slash != std::string::npos) {
        dir = stem.substr(0, slash + 1);
        base = stem.substr(slash + 1);
    }
    // After the given name, "Math.dll" tries ./libMath.so, libMath.so, ./Math.so and Math.so in
    // that order; "sub/Math.dll" tries only sub/libMath.so and sub/Math.so.
    const std::string candidates[] = {"lib" + base + ".so", base + ".so"};
    for (const std::string& file : candidates) {
        if (dir.empty()) {
            if (void* lib = openExact("./" + file)) return lib;
            if (void* lib = openExact(file)) return lib;
        } else if (void* lib = openExact(dir + file)) {
            return lib;
        }
    }
    // Last, beside the engine itself (where the sample libraries are built).
    if (dir.empty()) {
        const std::string own = ownFolder();
        if (!own.empty()) {
            for (const std::string& file : candidates) {
                if (void* lib = openExact(own + file)) return lib;
            }
        }
    }
#endif
    return nullptr;
}

void* findSymbol(void* library, const char* symbol) {
    // The null check matters for dlsym, where a null handle can mean RTLD_DEFAULT and search the
    // whole process.
    if (library == nullptr || symbol == nullptr) return nullptr;
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
#else
    return dlsym(library, symbol);
#endif
}

void freeLibrary(void* library) {
    if (library == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

uint32_t tickCount() {
#if defined(_WIN32)
    return static_cast<uint32_t>(GetTickCount());
#else
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits and then cut to 32: 4294967 s and 296 ms make 4294967296, which is
    // returned as 0.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
#endif
}

namespace {
#if !defined(_WIN32)
bool debuggerAttached() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // The prefix is 10 characters long; strtol skips the blank after it, and a pid of 0 means
        // no tracer.
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            traced = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return traced;
}
#endif
} // namespace

void debugOutput(const char* text) {
    if (text == nullptr) return;
#if defined(_WIN32)
    OutputDebugStringA(text);
#else
    // Asked again on each call, so a debugger attached in mid-run gets the text from then on.
    if (debuggerAttached()) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
#endif
}

int readKey() {
#if defined(_WIN32)
    return _getch();
#else
    // Unsigned, so that byte 0xFF comes back as 255 and not as the -1 of a failure.
    unsigned char c = 0;
    if (isatty(STDIN_FILENO)) {
        termios saved{};
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            ssize_t n = read(STDIN_FILENO, &c, 1);
            // Restored before the result is looked at, so a failed read also puts the old settings
            // back.
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            return n == 1 ? c : -1;
        }
    }
    ssize_t n = read(STDIN_FILENO, &c, 1);
    return n == 1 ? c : -1;
#endif
}

} // namespace platform
} // namespace GADRY_SCRIPT
