/*
 * Takes a fatal message to its end: with a handler installed and an exported call in progress it
 * throws for guardedEntry to catch, otherwise it exits with status 1. The formatting and exported
 * functions lead into fatalMessage, which picks the path from two process-wide variables, the
 * handler and the entry depth that EntryDepth objects keep. The registered resets run once the
 * outermost guard has caught the throw.
 */
#include "runtime/Fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Platform.h"

namespace GADRY_SCRIPT {

namespace {

GadryErrorHandler g_handler = nullptr;
int g_entryDepth = 0;
char g_lastMessage[FatalMessageSize] = {0};

// Built on first use, so addFailureReset also works from static initialisers in other files.
std::vector<FailureReset>& failureResets() {
    static std::vector<FailureReset> resets;
    return resets;
}

} // namespace

// outermost_ is set before the increment: the first guard sees 0, a nested one sees 1.
EntryDepth::EntryDepth() noexcept : outermost_(g_entryDepth == 0) { ++g_entryDepth; }
EntryDepth::~EntryDepth() { --g_entryDepth; }
int entryDepth() noexcept { return g_entryDepth; }

void addFailureReset(FailureReset reset) {
    for (FailureReset r : failureResets())
        if (r == reset) return;
    failureResets().push_back(reset);
}

void runFailureResets() {
    for (FailureReset r : failureResets()) r();
}

const char* lastFatalMessage() { return g_lastMessage; }

void fatalMessage(const char* message) {
    char buffer[FatalMessageSize];
    std::snprintf(buffer, sizeof buffer, "%s", message != nullptr ? message : "");
    // Formatting into buffer first lets message point into g_lastMessage itself.
    std::memcpy(g_lastMessage, buffer, sizeof buffer);

    if (g_handler != nullptr) {
        g_handler(buffer);
        if (g_entryDepth > 0) throw FatalErrorUnwind{};
        // No engine call to return to: the process ends without waiting.
        std::fflush(stdout);
        std::exit(1);
    }

    std::fflush(stdout);
    std::fputs(buffer, stdout);
    platform::debugOutput(buffer);
    platform::debugOutput("\n");
    std::fputs("\npress any key to exit", stdout);
    std::fflush(stdout);
    platform::readKey();
    std::exit(1);
}

void fatalErrorV(const char* format, va_list args) {
    char buffer[FatalMessageSize];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    fatalMessage(buffer);
}

void fatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fatalErrorV(format, args);
}

void GADRY_CDECL gadry_setErrorHandler(GadryErrorHandler handler) { g_handler = handler; }

void GADRY_CDECL gadry_error(const char* text) {
    fatalMessage(text);
}

void GADRY_CDECL gadry_error(char* text) { gadry_error(static_cast<const char*>(text)); }

} // namespace GADRY_SCRIPT
