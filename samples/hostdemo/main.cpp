// hostdemo: registers the host class TestObj (constructor, destructor, a
// member function, a member value with its accessors and an assignment
// override) and runs a script that uses it.
#include <cstdio>
#include <new>

#include "gadryScript.h"

#if defined(_WIN32)
#  include <conio.h>
#else
#  include <termios.h>
#  include <unistd.h>
#endif

using namespace GADRY_SCRIPT;

namespace {

// The host side of a script's TestObj. Its memory belongs to the engine.
struct TestObj {
    int val;
    TestObj() { std::printf("TestObj()\n"); }  // leaves val as it finds it
    ~TestObj() { std::printf("~TestObj()\n"); }
};

TestObj* popObject(RuntimeState* state) {
    return static_cast<TestObj*>(gadry_popValueAsUserData(state));
}

void GADRY_CDECL construct(RuntimeState* state) {
    void* memory = gadry_popValueAsUserData(state);
    new (memory) TestObj;
}

void GADRY_CDECL destruct(RuntimeState* state) {
    popObject(state)->~TestObj();
}

void GADRY_CDECL doSomething(RuntimeState* state) {
    popObject(state);
    std::printf("doSomething\n");
}

// Receives, from the top of the stack: the assignment operator's token code,
// the value, the object.
void GADRY_CDECL setVal(RuntimeState* state) {
    int op = gadry_popValueAsInt(state);
    int value = gadry_popValueAsInt(state);
    TestObj* obj = popObject(state);
    switch (op) {
    case 53: obj->val += value; break;  // +=
    case 54: obj->val -= value; break;  // -=
    case 70: obj->val = value; break;   // =
    default: gadry_error("invalid assign operaror!");
    }
}

void GADRY_CDECL getVal(RuntimeState* state) {
    gadry_setReturnValue(state, popObject(state)->val);
}

// Receives the right-hand object on top, the target object below it.
void GADRY_CDECL assign(RuntimeState* state) {
    TestObj* right = popObject(state);
    TestObj* left = popObject(state);
    left->val = right->val;
}

// One key press, unechoed; returns at once at the end of input.
void waitForKey() {
    std::fflush(stdout);
#if defined(_WIN32)
    _getch();
#else
    unsigned char c = 0;
    if (isatty(STDIN_FILENO)) {
        termios saved{};
        if (tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios raw = saved;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            ssize_t n = read(STDIN_FILENO, &c, 1);
            (void)n;
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            return;
        }
    }
    ssize_t n = read(STDIN_FILENO, &c, 1);
    (void)n;
#endif
}

const char* const script =
    "var t = new TestObj();\t"
    "var t2 = new TestObj();\t"
    "t.doSomething();\t"
    "t.val = 3;\t"
    "__print(\"t.val: \");  __print(t.val);  __newLine();\t"
    "t2.val = t.val + 1;\t"
    "__print(\"t2.val: \");  __print(t2.val);  __newLine();\t"
    "t = t2;\t"
    "__print(\"t.val: \");  __print(t.val);  __newLine();";

} // namespace

int main() {
    gadry_initScript();
    gadry_registerHostClass("TestObj", 4);
    gadry_registerGlobalHostFunc(construct, "TestObj", "");
    gadry_registerGlobalHostFunc(destruct, "_TestObj", "");
    gadry_addHostMemberFunc("TestObj", "doSomething", "");
    gadry_registerGlobalHostFunc(doSomething, "TestObj_doSomething", "");
    gadry_addHostMemberVal("TestObj", "val", "");
    gadry_registerGlobalHostFunc(setVal, "TestObj_set_val", "");
    gadry_registerGlobalHostFunc(getVal, "TestObj_get_val", "");
    gadry_registerGlobalHostFunc(assign, "TestObj_Overide_Assign", "");
    gadry_doString(script);
    waitForKey();
    gadry_exitScript();
    return 0;
}
