// Helpers for the class tests: compiling a script text into assembly text,
// catching fatal errors through the handler, and cutting one function out of
// a listing.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "TestCommon.h"
#include "compiler/CompileContext.h"

namespace classtest {

using namespace GADRY_SCRIPT;

using testcommon::fatalOf;


using testcommon::Compiled;
using testcommon::compile;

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
