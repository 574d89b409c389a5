// gadry: the command-line runner of gadryScript.
//
//   gadry run FILE            compile and run a .gdr script, or run a .gxe program
//   gadry FILE                the same
//   gadry eval CODE           run CODE as the body of Main
//   gadry listing FILE.gdr [-o OUT.gsm]   write the assembly listing
//   gadry compile FILE.gdr [-o OUT.gxe]   write the compiled program file
//
// A script's own output goes to standard output untouched. A fatal error of
// the engine is printed as one line on standard error, and gadry exits with
// status 1 without waiting for a key. Usage errors exit with status 2.
#include <cstdio>
#include <cstring>
#include <string>

#include "gadryScript.h"

using namespace GADRY_SCRIPT;

namespace {

bool g_failed = false;
std::string g_message;

void GADRY_CDECL onFatal(const char* message) {
    // Only the first message counts: it is the one that ended the call.
    if (!g_failed) {
        g_failed = true;
        g_message = message != nullptr ? message : "";
    }
}

int reportFailure() {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", g_message.c_str());
    std::fflush(stderr);
    return 1;
}

const char* const Usage =
    "usage: gadry run FILE            compile and run a .gdr script or run a .gxe program\n"
    "       gadry FILE                the same as 'gadry run FILE'\n"
    "       gadry eval CODE           run CODE as the body of Main\n"
    "       gadry listing FILE.gdr [-o OUT.gsm]   write the assembly listing of a script\n"
    "       gadry compile FILE.gdr [-o OUT.gxe]   write the compiled program file of a script\n"
    "       gadry --help              show this text\n";

// Printed after the usage by --help.
const char* const Documents =
    "\n"
    "The language is described in docs/language.md, embedding the engine in a C++\n"
    "program in docs/embedding.md (installed in share/doc/gadryScript).\n";

int usageError(const char* what) {
    std::fprintf(stderr, "gadry: %s\n%s", what, Usage);
    return 2;
}

bool endsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string replaceExtension(const std::string& path, const char* extension) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
    return path.substr(0, dot) + extension;
}

// Runs a loaded state to the end of Main. A pause hands control back here,
// and the run resumes at once.
int runState(RuntimeState* state) {
    if (state == nullptr || g_failed) return g_failed ? reportFailure() : 1;
    do {
        gadry_execute(state);
    } while (!g_failed && gadry_isRunning(state));
    if (g_failed) return reportFailure();
    gadry_destroyRuntimeState(state);
    if (g_failed) return reportFailure();
    return 0;
}

int runFile(const std::string& path) {
    RuntimeState* state = nullptr;
    if (endsWith(path, ".gxe")) {
        state = gadry_loadgxeFile(path.c_str());
    } else {
        state = gadry_loadScriptFile(path.c_str());
    }
    return runState(state);
}

int writeOutput(const char* command, int argc, char** argv) {
    std::string input, output;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-o") {
            if (i + 1 >= argc) return usageError("option -o needs a file name");
            if (!output.empty()) return usageError("option -o given twice");
            output = argv[++i];
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usageError(("unknown option '" + arg + "'").c_str());
        } else if (input.empty()) {
            input = arg;
        } else {
            return usageError("too many arguments");
        }
    }
    if (input.empty()) return usageError((std::string(command) + " needs a script file").c_str());
    bool listing = std::strcmp(command, "listing") == 0;
    if (output.empty()) output = replaceExtension(input, listing ? ".gsm" : ".gxe");
    if (listing)
        gadry_compileAsgsmFile(input.c_str(), output.c_str());
    else
        gadry_compileAsgxeFile(input.c_str(), output.c_str());
    return g_failed ? reportFailure() : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("missing command");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(Usage, stdout);
        std::fputs(Documents, stdout);
        return 0;
    }

    gadry_setErrorHandler(onFatal);
    gadry_initScript();
    if (g_failed) return reportFailure();

    if (command == "run") {
        if (argc != 3) return usageError(argc < 3 ? "run needs a file" : "too many arguments");
        return runFile(argv[2]);
    }
    if (command == "eval") {
        if (argc != 3) return usageError(argc < 3 ? "eval needs the code to run" : "too many arguments");
        gadry_doString(argv[2]);
        return g_failed ? reportFailure() : 0;
    }
    if (command == "listing" || command == "compile") return writeOutput(command.c_str(), argc - 2, argv + 2);
    if (!command.empty() && command[0] == '-') return usageError(("unknown option '" + command + "'").c_str());
    if (argc != 2) return usageError(("unknown command '" + command + "'").c_str());
    return runFile(command);
}
