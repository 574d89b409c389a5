// Scripts using a host class: constructor, destructor, member functions,
// member value accessors, assignment override, an inherited member function
// and a member function returning a host object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClassTestSupport.h"
#include "compiler/HostClasses.h"

using namespace classtest;

namespace {

std::vector<std::string>& events() {
    static std::vector<std::string> log;
    return log;
}

static_assert(sizeof(int) * 2 == 8, "Box is registered with 8 bytes");

struct Box {
    int val;
    int id;
};

Box* popBox(RuntimeState* s) { return static_cast<Box*>(gadry_popValueAsUserData(s)); }

void GADRY_CDECL boxNew(RuntimeState* s) {
    Box* b = popBox(s);
    int id = gadry_popValueAsInt(s);
    b->val = 0;
    b->id = id;
    events().push_back("Box(" + std::to_string(id) + ")");
}
void GADRY_CDECL boxDelete(RuntimeState* s) { events().push_back("~Box(" + std::to_string(popBox(s)->id) + ")"); }
void GADRY_CDECL boxDescribe(RuntimeState* s) {
    // The object is pushed after the arguments: it is on top.
    Box* b = popBox(s);
    int extra = gadry_popValueAsInt(s);
    events().push_back("describe " + std::to_string(b->id) + " " + std::to_string(extra));
}
void GADRY_CDECL boxSetVal(RuntimeState* s) {
    int op = gadry_popValueAsInt(s);
    int value = gadry_popValueAsInt(s);
    Box* b = popBox(s);
    switch (op) {
    case 70: b->val = value; break;
    case 53: b->val += value; break;
    case 54: b->val -= value; break;
    default: events().push_back("bad op " + std::to_string(op)); break;
    }
}
void GADRY_CDECL boxGetVal(RuntimeState* s) { gadry_setReturnValue(s, popBox(s)->val); }
void GADRY_CDECL boxAssign(RuntimeState* s) {
    Box* right = popBox(s);
    Box* left = popBox(s);
    left->val = right->val;
    events().push_back("assign " + std::to_string(right->id) + " to " + std::to_string(left->id));
}
void GADRY_CDECL baseHello(RuntimeState* s) { events().push_back("hello " + std::to_string(popBox(s)->id)); }
void GADRY_CDECL boxTwin(RuntimeState* s) {
    Box copy = *popBox(s);
    copy.val += 1000;
    gadry_setReturnValue(s, &copy, "Box", sizeof copy);
}
void GADRY_CDECL logValue(RuntimeState* s) { events().push_back("v=" + std::to_string(gadry_popValueAsInt(s))); }

void registerBox() {
    static bool done = false;
    if (done) return;
    done = true;
    gadry_initScript();
    registerBoxClasses();
    gadry_registerGlobalHostFunc(baseHello, "HostBase_hello", "");
    gadry_registerGlobalHostFunc(boxNew, "Box", "");
    gadry_registerGlobalHostFunc(boxDelete, "_Box", "");
    gadry_registerGlobalHostFunc(boxDescribe, "Box_describe", "");
    gadry_registerGlobalHostFunc(boxSetVal, "Box_set_val", "");
    gadry_registerGlobalHostFunc(boxGetVal, "Box_get_val", "");
    gadry_registerGlobalHostFunc(boxAssign, "Box_Overide_Assign", "");
    gadry_registerGlobalHostFunc(boxTwin, "Box_twin", "");
    gadry_registerGlobalHostFunc(logValue, "log", "");
}

// The host events of body, with its fatal message last as "error: ...".
std::vector<std::string> eventsOf(const std::function<void()>& body) {
    registerBox();
    events().clear();
    std::string error = fatalOf(body);
    if (!error.empty()) events().push_back("error: " + error);
    return events();
}

// Runs a script text as the body of Main and returns the host events.
std::vector<std::string> run(const char* code) {
    return eventsOf([&] { gadry_doString(code); });
}

TEST(HostClassRun, ConstructorMembersAssignmentAndDestructors) {
    std::vector<std::string> log = run(
        "var b = new Box(1); "
        "var c = new Box(2); "
        "b.describe(0); "
        "b.val = 5; "
        "b.val += 3; "
        "b.val -= 1; "
        "log(b.val); "
        "c.val = b.val * 2; "
        "log(c.val); "
        "b = c; "
        "log(b.val); "
        "c.val = 1; "
        "log(b.val); "
        "b.val ++; "
        "log(b.val); "
        "b.hello(); ");
    std::vector<std::string> want = {"Box(1)",       "Box(2)", "describe 1 0", "v=7",     "v=14",    "assign 2 to 1",
                                     "v=14",         "v=14",   "v=15",     "hello 1", "~Box(1)", "~Box(2)"};
    EXPECT_EQ(log, want);
}

TEST(HostClassRun, ObjectsMadeAgainGetTheirOwnConstructorAndDestructor) {
    std::vector<std::string> log = run(
        "var i = 0; "
        "while (i < 3) { "
        "  var b = new Box(i + 10); "
        "  b.val = i; "
        "  i ++; "
        "} "
        "log(b.val); ");
    // Each run of the "new" constructs the object it made; at the end of
    // Main every chunk is collected in table order.
    std::vector<std::string> want = {"Box(10)", "Box(11)", "Box(12)", "v=2", "~Box(10)", "~Box(11)", "~Box(12)"};
    EXPECT_EQ(log, want);
}

TEST(HostClassRun, MemberFunctionReturningAHostObject) {
    std::vector<std::string> log = run(
        "var b = new Box(3); "
        "b.val = 4; "
        "var t = b.twin(); "
        "log(t.val); "
        "log(b.val); ");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "Box(3)");
    EXPECT_EQ(log[1], "v=1004");
    EXPECT_EQ(log[2], "v=4");
}

} // namespace

namespace {

// Runs a whole script, written to a file first, and returns the host events.
std::vector<std::string> runFile(const char* name, const char* code) {
    const std::string path = ::testing::TempDir() + name;
    testcommon::writeFile(path, std::string(code) + "\n");
    return eventsOf([&] { gadry_doFile(path.c_str()); });
}

// A host object returned by a member function is used right away: its
// accessor or member function takes it from the top of the stack.
TEST(HostClassRun, MembersOfAReturnedHostObjectChained) {
    std::vector<std::string> log = run(
        "var b = new Box(3); "
        "b.val = 4; "
        "log(b.twin().val); "
        "log(b.twin().twin().val + 1); "
        "b.twin().hello(); "
        "log(b.val); ");
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "Box(3)");
    EXPECT_EQ(log[1], "v=1004");
    EXPECT_EQ(log[2], "v=2005");
    EXPECT_EQ(log[3], "hello 3");
    EXPECT_EQ(log[4], "v=4");
}

// The constructor's values may call script functions that make objects of
// their own; the constructor still receives its own new object.
TEST(HostClassRun, ConstructorValueMakingObjects) {
    std::vector<std::string> log = runFile("value_makes_objects.gdr",
        "func idOf(var x) { var b = new Box(x); b.val = x; return x + 1; } "
        "func Main() { "
        "  var c = new Box(idOf(20)); "
        "  c.val = 7; "
        "  log(c.val); "
        "  c.describe(idOf(30)); "
        "}");
    // c's chunk is made before the values, so it comes first in the table.
    std::vector<std::string> want = {"Box(20)", "Box(21)", "v=7", "Box(30)", "describe 21 31",
                                     "~Box(21)", "~Box(20)", "~Box(30)"};
    EXPECT_EQ(log, want);
}

// The same "new" with a value that makes an object, run again and again
// while chunks are collected: every object gets its own value. (A loop of
// script objects, kept here and not among the golden scripts.)
TEST(HostClassRun, ObjectMadeByAValueInALoop) {
    std::vector<std::string> log = runFile("value_loop.gdr",
        "class B { var v; }; "
        "class A { var b = B; var n; }; "
        "func mk(var x) { var t = new B(x); return t; } "
        "func Main() { "
        "  var i = 0; "
        "  while (i < 12) { "
        "    var e = new A(mk(i), i + 100); "
        "    var f = new A(new B(i + 50), i); "
        "    log(e.b.v); log(e.n); log(f.b.v); log(f.n); "
        "    i ++; "
        "  } "
        "}");
    std::vector<std::string> want;
    for (int i = 0; i < 12; ++i)
        for (int v : {i, i + 100, i + 50, i}) want.push_back("v=" + std::to_string(v));
    EXPECT_EQ(log, want);
}

TEST(HostClassRun, RefusedForms) {
    struct Case {
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"var hs = new [2] Box(1);", "error(Line: 1): host class 'Box' can't be created as an array"},
        {"var b = new Box(1); b.twin().describe(1);",
         "error(Line: 1): 'describe' of a returned object takes no values here, assign the object to a variable first"},
        {"var b = new Box(1); b.twin().val = 2;",
         "error(Line: 1): a member of a returned object can't be assigned, assign the object to a variable first"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log = run(c.code);
        ASSERT_FALSE(log.empty()) << c.code;
        EXPECT_EQ(log.back(), std::string("error: ") + c.message) << c.code;
    }
}

} // namespace
