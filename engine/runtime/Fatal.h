// Fatal errors. Every error of the engine is fatal: by default the message is
// printed, a key is awaited and the process ends with status 1. With a host
// error handler installed (gadry_setErrorHandler) the handler receives the
// message and the error unwinds, as a FatalErrorUnwind exception, to the
// outermost exported call in progress, which returns to the host.
#pragma once

#include <cstdarg>
#include <utility>

#include "gadryScript.h"

namespace GADRY_SCRIPT {

// Room for a message, its terminator included; longer messages are cut.
constexpr int FatalMessageSize = 260;

// Thrown by fatalError when a handler is installed. Only the entry guards
// catch it; engine code that owns resources relies on RAII to unwind.
struct FatalErrorUnwind {};

#if defined(__GNUC__)
#  define GADRY_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#  define GADRY_PRINTF(a, b)
#endif

// Formats the message printf-style and reports it. Never returns.
[[noreturn]] void fatalError(const char* format, ...) GADRY_PRINTF(1, 2);
[[noreturn]] void fatalErrorV(const char* format, va_list args);
// Reports an already formatted message (cut to 259 characters).
[[noreturn]] void fatalMessage(const char* message);

// The last message reported through the handler path (for tests and tools).
const char* lastFatalMessage();

// Process-wide clean-up run when an outermost exported call is abandoned
// after an error: subsystems that keep per-call state in process-wide
// objects (a compilation in progress, include bookkeeping, ...) register a
// function here once, and it runs after every unwound call.
using FailureReset = void (*)();
void addFailureReset(FailureReset reset);
void runFailureResets();

// Counts the exported calls in progress so that only the outermost one
// catches an unwinding error.
class EntryDepth {
public:
    EntryDepth() noexcept;
    ~EntryDepth();
    EntryDepth(const EntryDepth&) = delete;
    EntryDepth& operator=(const EntryDepth&) = delete;
    bool outermost() const noexcept { return outermost_; }

private:
    bool outermost_;
};

// Number of exported calls in progress.
int entryDepth() noexcept;

// Runs body as the work of an exported entry point. When a fatal error
// unwinds to here and this is the outermost call, the failure resets run and
// onFailure is returned; inner calls let the error go on unwinding.
template <class R, class F>
R guardedEntry(R onFailure, F&& body) {
    EntryDepth depth;
    try {
        return std::forward<F>(body)();
    } catch (const FatalErrorUnwind&) {
        if (!depth.outermost()) throw;
        runFailureResets();
        return onFailure;
    }
}

template <class F>
void guardedEntry(F&& body) {
    EntryDepth depth;
    try {
        std::forward<F>(body)();
    } catch (const FatalErrorUnwind&) {
        if (!depth.outermost()) throw;
        runFailureResets();
    }
}

} // namespace GADRY_SCRIPT
