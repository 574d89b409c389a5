// Helpers for the class tests: compiling a script text into assembly text,
// catching fatal errors through the handler, and cutting one function out of
// a listing.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/CompileContext.h"
#include "compiler/SourceBuffer.h"
#include "gadryScript.h"
#include "runtime/Fatal.h"

namespace classtest {

using namespace GADRY_SCRIPT;

inline std::string& seenMessage() {
    static std::string seen;
    return seen;
}
inline void GADRY_CDECL recordError(const char* message) { seenMessage() = message; }

// Runs body as an exported call would; returns the fatal message it raised,
// or "" when it finished without one.
inline std::string fatalOf(const std::function<void()>& body) {
    gadry_setErrorHandler(recordError);
    seenMessage().clear();
    bool failed = true;
    guardedEntry([&] {
        body();
        failed = false;
    });
    gadry_setErrorHandler(nullptr);
    return failed ? seenMessage() : std::string();
}

// The script, one source line per entry, compiled into assembly text (one
// string per text line). The context is kept for inspection.
struct Compiled {
    std::unique_ptr<CompileContext> ctx = std::make_unique<CompileContext>();
    std::vector<std::string> lines;
    std::string error;
};

inline Compiled compile(const std::vector<std::string>& source) {
    Compiled out;
    for (size_t i = 0; i < source.size(); ++i) out.ctx->source.appendToLine(static_cast<int>(i), source[i]);
    SourceBuffer store;
    out.error = fatalOf([&] { compileLines(*out.ctx, store); });
    for (int i = 0; i < store.lineCount; ++i) out.lines.push_back(store.line(i));
    return out;
}

// The text lines of function `name`, from its "Func" line to its closing "}".
inline std::string functionText(const Compiled& c, const std::string& name) {
    std::ostringstream out;
    bool in = false;
    for (const std::string& line : c.lines) {
        if (line == "Func " + name) in = true;
        if (!in) continue;
        out << line << "\n";
        if (line == "}") break;
    }
    return out.str();
}

// The host classes of the host class tests, registered once per process.
inline void registerBoxClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    gadry_registerHostClass("HostBase", 8);
    gadry_addHostMemberFunc("HostBase", "hello", "");
    gadry_registerHostClass("Box", 8);
    gadry_setInheritance("HostBase", "Box");
    gadry_addHostMemberFunc("Box", "describe", "");
    gadry_addHostMemberVal("Box", "val", "");
    gadry_addHostMemberFunc("Box", "twin", "Box");
}

} // namespace classtest
