// A tiny program that uses gadryScript the way an embedding host would: it
// runs a script text once and reads a global of a loaded script.
#include <cstdio>

#include <gadryScript.h>

using namespace GADRY_SCRIPT;

static void GADRY_CDECL report(const char* message) { std::printf("error handler: %s\n", message); }

int main() {
    gadry_setErrorHandler(report);
    gadry_initScript();
    std::printf("consumer linked\n");
    std::fflush(stdout);
    gadry_doString("__print(6 * 7); __newLine();");
    RuntimeState* state = gadry_loadScriptCode("var answer; func Main() { answer = 6 * 7; }");
    gadry_execute(state);
    std::printf("answer = %d\n", gadry_getGlobalIdentValAsInt(state, "answer"));
    gadry_destroyRuntimeState(state);
    return 0;
}
