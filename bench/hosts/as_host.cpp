// Benchmark host for AngelScript: registers the string and array add-ons,
// print(string), printInt(int), newLine() and the host function
// add2(int, int), builds one script file and runs its `void main()`.
//
//   as_host SCRIPT.as
//
// Debian builds the library and its add-ons inside namespace AngelScript.
#ifndef AS_USE_NAMESPACE
#define AS_USE_NAMESPACE
#endif
#include <angelscript.h>
#include <angelscript/scriptarray.h>
#include <angelscript/scriptbuilder.h>
#include <angelscript/scriptstdstring.h>

#include <cstdio>
#include <string>

using namespace AngelScript;

namespace {

// Receives the engine's messages, such as the compile errors BuildModule raises. Errors and
// warnings go to stderr, so stdout holds only what the script prints; information messages are
// dropped.
void messageCallback(const asSMessageInfo* msg, void*) {
    const char* type = msg->type == asMSGTYPE_ERROR ? "ERR" : msg->type == asMSGTYPE_WARNING ? "WARN" : "INFO";
    if (msg->type == asMSGTYPE_INFORMATION) return;
    std::fprintf(stderr, "%s (%d, %d) : %s : %s\n", msg->section, msg->row, msg->col, type, msg->message);
}

// Writes by length, so a zero byte inside the string does not cut the output short, and adds no
// line feed; scripts call newLine() for that.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void printInt(int value) { std::printf("%d", value); }
void newLine() { std::fputc('\n', stdout); }
int add2(int a, int b) { return a + b; }

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SCRIPT.as\n", argv[0]);
        return 2;
    }
    asIScriptEngine* engine = asCreateScriptEngine();
    if (!engine) return 1;
    // Set before any registration, so that a declaration the engine rejects below is reported too.
    engine->SetMessageCallback(asFUNCTION(messageCallback), nullptr, asCALL_CDECL);
    // The string type has to exist before print is registered, because that declaration names it.
    RegisterStdString(engine);
    RegisterScriptArray(engine, true);
    int r = 0;
    // A negative return means failure. Each comparison gives 0 or 1, so r ends up nonzero if one
    // of the four fails, and the later ones are still tried.
    r |= engine->RegisterGlobalFunction("void print(const string &in)", asFUNCTION(print), asCALL_CDECL) < 0;
    r |= engine->RegisterGlobalFunction("void printInt(int)", asFUNCTION(printInt), asCALL_CDECL) < 0;
    r |= engine->RegisterGlobalFunction("void newLine()", asFUNCTION(newLine), asCALL_CDECL) < 0;
    r |= engine->RegisterGlobalFunction("int add2(int, int)", asFUNCTION(add2), asCALL_CDECL) < 0;
    if (r) {
        std::fprintf(stderr, "registration failed\n");
        return 1;
    }

    CScriptBuilder builder;
    // The order matters: the module is opened, the file added, then the whole compiled. The first
    // negative result skips the remaining steps.
    if (builder.StartNewModule(engine, "bench") < 0 || builder.AddSectionFromFile(argv[1]) < 0 ||
        builder.BuildModule() < 0) {
        std::fprintf(stderr, "build failed: %s\n", argv[1]);
        engine->ShutDownAndRelease();
        return 1;
    }
    asIScriptModule* mod = engine->GetModule("bench");
    // Matches the full declaration, so a script with int main() ends in the error below.
    asIScriptFunction* fn = mod->GetFunctionByDecl("void main()");
    if (!fn) {
        std::fprintf(stderr, "no void main()\n");
        engine->ShutDownAndRelease();
        return 1;
    }
    asIScriptContext* ctx = engine->CreateContext();
    ctx->Prepare(fn);
    int rc = 0;
    // Any end other than a normal finish gives exit status 1; only a script exception has a text
    // to print.
    if (ctx->Execute() != asEXECUTION_FINISHED) {
        if (ctx->GetState() == asEXECUTION_EXCEPTION)
            std::fprintf(stderr, "exception: %s\n", ctx->GetExceptionString());
        rc = 1;
    }
    std::fflush(stdout);
    // The context goes first, as it belongs to the engine shut down next.
    ctx->Release();
    engine->ShutDownAndRelease();
    return rc;
}
