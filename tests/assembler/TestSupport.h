// Helpers for the assembler tests: catch fatal errors through the handler.
#pragma once

#include <functional>
#include <string>

#include "gadryScript.h"
#include "runtime/Fatal.h"

namespace asmtest {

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

} // namespace asmtest
