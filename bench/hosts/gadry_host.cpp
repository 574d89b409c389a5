// Benchmark host for gadryScript: registers the host function add2(a, b) and
// runs one script file with gadry_doFile.
//
//   gadry_host SCRIPT.gdr
//
// A fatal error of the engine is printed to stderr and the process exits
// with status 1 (the handler keeps the engine from waiting for a key).
#include "gadryScript.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace GADRY_SCRIPT;

namespace {

std::string g_error;
bool g_failed = false;

void GADRY_CDECL onFatal(const char* message) {
    g_failed = true;
    g_error = message ? message : "";
}

// add2(a, b): the script pushes a then b, so b comes off the stack first.
void GADRY_CDECL add2(RuntimeState* state) {
    int b = gadry_popValueAsInt(state);
    int a = gadry_popValueAsInt(state);
    gadry_setReturnValue(state, a + b);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SCRIPT.gdr\n", argv[0]);
        return 2;
    }
    gadry_setErrorHandler(onFatal);
    gadry_initScript();
    gadry_registerGlobalHostFunc(add2, "add2", "");
    if (!g_failed) gadry_doFile(argv[1]);
    std::fflush(stdout);
    if (g_failed) {
        std::fprintf(stderr, "gadryScript error: %s\n", g_error.c_str());
        return 1;
    }
    return 0;
}
