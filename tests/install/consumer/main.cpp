// A tiny program that uses gadryScript the way an embedding host would.
#include <cstdio>

#include <gadryScript.h>

using namespace GADRY_SCRIPT;

static void report(const char* message) { std::printf("error handler: %s\n", message); }

int main() {
    gadry_setErrorHandler(report);
    std::printf("consumer linked\n");
    return 0;
}
