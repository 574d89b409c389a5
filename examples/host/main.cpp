// The example host of docs/embedding.md: one program that uses every part of
// the host API. It reads its scripts from the folder given as its argument
// (default: the working directory) and writes game.gxe and game.gsm into the
// working directory.
#include <cmath>
#include <cstdio>
#include <new>
#include <string>

#include <gadryScript.h>

using namespace GADRY_SCRIPT;

namespace {

std::string g_folder = ".";

std::string scriptPath(const char* name) { return g_folder + "/" + name; }

// ---- Host functions ----------------------------------------------------------

// hostAdd(a, b): the arguments come off the stack last first.
void GADRY_CDECL hostAdd(RuntimeState* state) {
    int b = gadry_popValueAsInt(state);
    int a = gadry_popValueAsInt(state);
    gadry_setReturnValue(state, a + b);
}

// greet(name): a string in, a string out.
void GADRY_CDECL greet(RuntimeState* state) {
    const char* name = gadry_popValueAsString(state);
    std::string text = std::string("hello, ") + (name != nullptr ? name : "?");
    gadry_setReturnValue(state, text.c_str());
}

// describeValue(v): looks at the kind of the top cell before popping it.
void GADRY_CDECL describeValue(RuntimeState* state) {
    switch (gadry_getValType(state, -1)) {
    case GADRY_VAL_INT: std::printf("an int: %d\n", gadry_popValueAsInt(state)); break;
    case GADRY_VAL_FLOAT: std::printf("a float: %g\n", gadry_popValueAsFloat(state)); break;
    case GADRY_VAL_STRING: std::printf("a string: %s\n", gadry_popValueAsString(state)); break;
    default: std::printf("something else\n"); gadry_popValueAsInt(state); break;
    }
}

// countCall(): receives the engine user data it was registered with.
struct CallCounter {
    int calls;
};

void GADRY_CDECL countCall(RuntimeState* state) {
    auto* counter = static_cast<CallCounter*>(gadry_popValueAsUserData(state));
    counter->calls += 1;
}

// ---- The host class Vec --------------------------------------------------------

struct Vec {
    int x;
    int y;
};

int g_vecsDestroyed = 0;

Vec* popVec(RuntimeState* state) { return static_cast<Vec*>(gadry_popValueAsUserData(state)); }

// new Vec(x, y): the object's memory is on top, the arguments below it.
void GADRY_CDECL vecConstruct(RuntimeState* state) {
    void* memory = gadry_popValueAsUserData(state);
    int y = gadry_popValueAsInt(state);
    int x = gadry_popValueAsInt(state);
    new (memory) Vec{x, y};
}

// Called when the object's memory is collected; the engine frees it.
void GADRY_CDECL vecDestroy(RuntimeState* state) {
    popVec(state)->~Vec();
    g_vecsDestroyed += 1;
}

// v.length()
void GADRY_CDECL vecLength(RuntimeState* state) {
    Vec* v = popVec(state);
    gadry_setReturnValue(state, std::sqrt(static_cast<float>(v->x * v->x + v->y * v->y)));
}

// v.x (read)
void GADRY_CDECL vecGetX(RuntimeState* state) { gadry_setReturnValue(state, popVec(state)->x); }

// v.x = value, v.x += value, ...: the operator's code is on top, then the
// value, then the object.
void GADRY_CDECL vecSetX(RuntimeState* state) {
    int op = gadry_popValueAsInt(state);
    int value = gadry_popValueAsInt(state);
    Vec* v = popVec(state);
    switch (op) {
    case 70: v->x = value; break;   // =
    case 53: v->x += value; break;  // +=
    case 54: v->x -= value; break;  // -=
    default: gadry_error("Vec.x: unsupported assignment");
    }
}

// w = v between two Vec objects: the right object on top, the target below.
void GADRY_CDECL vecAssign(RuntimeState* state) {
    Vec* right = popVec(state);
    Vec* left = popVec(state);
    *left = *right;
}

// v * k: the right operand is on top, the object below it. (Overrides of
// + - % receive only the right operand.)
void GADRY_CDECL vecTimes(RuntimeState* state) {
    int k = gadry_popValueAsInt(state);
    Vec* v = popVec(state);
    gadry_setReturnValue(state, v->x * k);
}

// makeVec(x, y): a host function that returns a new Vec object. It is
// registered with the class name, so scripts can use the result's members.
void GADRY_CDECL makeVec(RuntimeState* state) {
    Vec v{};
    v.y = gadry_popValueAsInt(state);
    v.x = gadry_popValueAsInt(state);
    gadry_setReturnValue(state, &v, "Vec", sizeof v);  // the engine copies v
}

void registerVec() {
    gadry_registerHostClass("Vec", sizeof(Vec));
    gadry_addHostMemberFunc("Vec", "length");
    gadry_addHostMemberVal("Vec", "x");
    gadry_registerGlobalHostFunc(vecConstruct, "Vec");
    gadry_registerGlobalHostFunc(vecDestroy, "_Vec");
    gadry_registerGlobalHostFunc(vecLength, "Vec_length");
    gadry_registerGlobalHostFunc(vecGetX, "Vec_get_x");
    gadry_registerGlobalHostFunc(vecSetX, "Vec_set_x");
    gadry_registerGlobalHostFunc(vecAssign, "Vec_Overide_Assign");
    gadry_registerGlobalHostFunc(vecTimes, "Vec_Overide_Mul");
    gadry_registerGlobalHostFunc(makeVec, "makeVec", "Vec");
}

// ---- Errors ----------------------------------------------------------------------

std::string g_lastError;

void GADRY_CDECL onError(const char* message) { g_lastError = message; }

// A host function that fails half way: the error unwinds through this frame,
// so everything it owns must clean up by itself.
void GADRY_CDECL failing(RuntimeState* state) {
    std::string owned = "released by its destructor";
    struct Note {
        ~Note() { std::printf("failing(): unwound, a local was %s\n", what->c_str()); }
        std::string* what;
    } note{&owned};
    gadry_popValueAsInt(state);
    gadry_error("failing() gave up");
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_folder = argv[1];

    // Start: the built-ins (__print, ...), then everything scripts will use.
    gadry_initScript();
    gadry_setErrorHandler(onError);
    gadry_registerGlobalHostFunc(hostAdd, "hostAdd");
    gadry_registerGlobalHostFunc(greet, "greet");
    gadry_registerGlobalHostFunc(describeValue, "describeValue");
    gadry_registerGlobalHostFunc(failing, "failing");
    registerVec();

    CallCounter* counter = static_cast<CallCounter*>(gadry_addUserData(sizeof(CallCounter)));
    counter->calls = 0;
    gadry_registerGlobalHostFunc(countCall, "countCall");
    gadry_clearAddedUserData();

    // Run once: a file, or a text that is the body of Main.
    std::printf("-- run once\n");
    gadry_doFile(scriptPath("once.gdr").c_str());
    gadry_doString("describeValue(42); describeValue(2.5); describeValue(\"text\");");

    // Load, set a global, run to the end or to a pause.
    std::printf("-- load and run\n");
    RuntimeState* game = gadry_loadScriptFile(scriptPath("game.gdr").c_str());
    gadry_setGlobalIdentVal(game, "level", 3);
    gadry_setGlobalIdentVal(game, "title", "the example host");
    gadry_setMaxMemorySizeUsed(game, 64 * 1024);
    std::printf("collection threshold: %u bytes\n", gadry_getMaxMemorySizeUsed(game));
    gadry_execute(game);
    std::printf("host: paused, running = %d\n", gadry_isRunning(game) ? 1 : 0);
    gadry_execute(game);
    std::printf("host: finished, running = %d\n", gadry_isRunning(game) ? 1 : 0);
    std::printf("best = %d, countCall ran %d times\n", gadry_getGlobalIdentValAsInt(game, "best"),
                counter->calls);
    std::printf("title = %s\n", gadry_getGlobalIdentValAsString(game, "title"));

    // Call script functions from the host.
    std::printf("-- call script functions\n");
    gadry_pushIntValue(game, 4);
    gadry_pushIntValue(game, 1);
    gadry_callFunc(game, "score", 2);
    std::printf("score(4, 1) = %d\n", gadry_getReturnValueAsInt(game));
    char str[] = "Str";
    char* kinds[] = {str};
    gadry_pushString(game, "Grace");
    gadry_callFunc(game, "describe", kinds, 1);
    std::printf("describe(\"Grace\") = %s\n", gadry_getReturnValueAsString(game));
    gadry_destroyRuntimeState(game);

    // Time slices: run a script in steps of about 2 ms.
    std::printf("-- time slices\n");
    // A script text may span lines; each line of it is a line of the script.
    RuntimeState* loop = gadry_loadScriptCode(
        "var total = 0;\n"
        "func Main() { var i; for (i = 0; i < 20000; i ++) { total += i; } }\n");
    while (gadry_doExecute(loop, 2)) {
        // The host does its own work between two slices.
    }
    std::printf("total = %d, memory in use: %s\n", gadry_getGlobalIdentValAsInt(loop, "total"),
                gadry_getCurrMemorySizeUsed(loop) < 1000 ? "below 1000 bytes" : "more");
    gadry_destroyRuntimeState(loop);

    // Program files and listings.
    std::printf("-- program files\n");
    gadry_compileAsgsmFile(scriptPath("game.gdr").c_str(), "game.gsm");
    gadry_compileAsgxeFile(scriptPath("game.gdr").c_str(), "game.gxe");
    RuntimeState* loaded = gadry_loadgxeFile("game.gxe");
    gadry_setGlobalIdentVal(loaded, "level", 2);
    gadry_setGlobalIdentVal(loaded, "title", "game.gxe");
    while (gadry_doExecute(loaded, 100)) {
    }
    std::printf("from game.gxe: best = %d\n", gadry_getGlobalIdentValAsInt(loaded, "best"));
    gadry_destroyRuntimeState(loaded);

    // Errors: with the handler set, a failing call returns to the host.
    std::printf("-- errors\n");
    gadry_doString("var x = 1+2;");
    std::printf("compile error: %s\n", g_lastError.c_str());
    RuntimeState* broken = gadry_loadScriptCode("func Main() { __print(1); ");
    std::printf("load error: %s (state %s)\n", g_lastError.c_str(), broken == nullptr ? "null" : "made");
    gadry_doString("missing(1);");
    std::printf("run-time error: %s\n", g_lastError.c_str());
    gadry_doString("failing(7);");
    std::printf("host error: %s\n", g_lastError.c_str());

    std::printf("-- end: %d Vec objects were destroyed\n", g_vecsDestroyed);
    gadry_exitScript();
    return 0;
}
