// One state run again and again, as a host that runs a script every frame
// does: the script joins strings, reads characters, creates objects of a
// script class and of a host class, and calls host functions. Shared by the
// memory test (tests/robust) and the memory-curve benchmark.
#pragma once

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "gadryScript.h"

namespace memoryworkload {

using namespace GADRY_SCRIPT;

struct Box {
    int value;
};

inline void GADRY_CDECL boxNew(RuntimeState* s) { new (gadry_popValueAsUserData(s)) Box{0}; }
inline void GADRY_CDECL boxDelete(RuntimeState* s) { static_cast<Box*>(gadry_popValueAsUserData(s))->~Box(); }
inline void GADRY_CDECL boxGet(RuntimeState* s) {
    gadry_setReturnValue(s, static_cast<Box*>(gadry_popValueAsUserData(s))->value);
}
inline void GADRY_CDECL boxSet(RuntimeState* s) {
    gadry_popValueAsInt(s);  // the assignment operator
    const int v = gadry_popValueAsInt(s);
    static_cast<Box*>(gadry_popValueAsUserData(s))->value = v;
}
inline void GADRY_CDECL hostAdd(RuntimeState* s) {
    const int b = gadry_popValueAsInt(s);
    const int a = gadry_popValueAsInt(s);
    gadry_setReturnValue(s, a + b);
}
// Calls of hostLabel so far.
inline int labelCalls = 0;
// A text that changes from call to call, so that each call interns a new one.
inline void GADRY_CDECL hostLabel(RuntimeState* s) {
    const std::string text = "label " + std::to_string(gadry_popValueAsInt(s)) + "/" + std::to_string(labelCalls++);
    gadry_setReturnValue(s, text.c_str());
}

inline void registerHost() {
    static bool done = false;
    if (done) return;
    done = true;
    gadry_initScript();
    gadry_registerHostClass("Box", sizeof(Box));
    gadry_registerGlobalHostFunc(boxNew, "Box", "");
    gadry_registerGlobalHostFunc(boxDelete, "_Box", "");
    gadry_addHostMemberVal("Box", "value", "");
    gadry_registerGlobalHostFunc(boxGet, "Box_get_value", "");
    gadry_registerGlobalHostFunc(boxSet, "Box_set_value", "");
    gadry_registerGlobalHostFunc(hostAdd, "hostAdd", "");
    gadry_registerGlobalHostFunc(hostLabel, "hostLabel", "");
}

// A script text: line feeds are not blanks there, so the lines are joined
// with spaces.
inline const char* script() {
    return "class Pair { var a; var b; }; "
           "var kept; var keptBox; var text; var first; var total = 0; var chars = 0; "
           "func join(var x, var y) { return x + \" \" + y; } "
           "func Main() { "
           "  var s = join(\"run\", __itoa(total)); "
           "  s = s + \"!\" + hostLabel(total); "
           "  s = s - \"run\"; "
           "  chars = chars + __strlen(s); "
           "  var c = s[1]; "
           "  s[0] = \"R\"; "
           "  text = s + c; "
           "  if (total == 0) { first = text; } "
           "  var p = new Pair(1, 2); "
           "  var q = new Pair(3, 4); "
           "  p.a = q.b + total; "
           "  kept = p; "
           "  var b = new Box(); "
           "  b.value = hostAdd(total, 1); "
           "  var b2 = new Box(); "
           "  keptBox = b2; "
           "  total = b.value; "
           "}";
}

// Resident set size of this process in kilobytes.
inline long residentKb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long pages = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * 4 : -1;
}

} // namespace memoryworkload
