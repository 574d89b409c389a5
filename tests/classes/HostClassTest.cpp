// Host classes through the exported functions: registration, lookups up the
// parent chain, the functions the compiler calls (constructor, destructor,
// member functions, member value accessors, assignment override), and
// scripts that use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClassTestSupport.h"
#include "compiler/HostClasses.h"

using namespace classtest;

namespace {

TEST(HostClassRegistry, LookupsFollowTheParentChain) {
    // Host classes live in the one compiler instance and outlast a test, so this helper registers
    // them once; calling it in each test that uses Box lets those tests run alone or in any order.
    registerBoxClasses();
    auto& classes = ScriptCompiler::instance().hostClasses;
    const ClassInfo& box = *classes.at("Box");
    EXPECT_TRUE(box.isHost);
    // The size given at registration, in bytes, while script classes count slots.
    EXPECT_EQ(box.totalSize(), 8);
    // Asserted because the next line dereferences the result.
    ASSERT_NE(findHostMemberFunc(box, "hello"), nullptr);
    EXPECT_EQ(findHostMemberFunc(box, "hello")->className, "HostBase");
    // Functions and values are looked up separately: val is a value, so the function lookup
    // returns null.
    EXPECT_EQ(findHostMemberFunc(box, "val"), nullptr);
    EXPECT_EQ(findHostMemberVal(box, "val")->className, "Box");
    EXPECT_EQ(findHostMember(box, "val")->className, "Box");
    // The class name passed as the last registration argument marks the function as returning an
    // object.
    EXPECT_TRUE(findHostMemberFunc(box, "twin")->returnsObject);
    EXPECT_EQ(findHostMemberFunc(box, "twin")->returnClassName, "Box");
    EXPECT_EQ(classes.at("HostBase")->child.lock().get(), &box);
}

// The parent is checked before the child: with both names unknown, the message is about the
// parent.
TEST(HostClassRegistry, Messages) {
    EXPECT_EQ(fatalOf([] { gadry_setInheritance("NopeParent", "NopeChild"); }),
              "error: parent class 'NopeParent' not exit");
    // A registered parent is needed to reach the child check.
    gadry_registerHostClass("Lonely", 4);
    EXPECT_EQ(fatalOf([] { gadry_setInheritance("Lonely", "NopeChild"); }), "error: child class 'NopeChild' not exit");
    // A class that was its own parent would leave lookups up the chain without an end.
    EXPECT_EQ(fatalOf([] { gadry_setInheritance("Lonely", "Lonely"); }),
              "error: class 'Lonely' can't inherit from itself");
    EXPECT_EQ(fatalOf([] { gadry_addHostMemberFunc("Nope", "f", ""); }), "error: class 'Nope' not exit");
    EXPECT_EQ(fatalOf([] { gadry_addHostMemberVal("Nope", "v", ""); }), "error: class 'Nope' not exit");
}

TEST(HostClassRegistry, RegisteringAgainDropsTheMembers) {
    gadry_registerHostClass("Again", 4);
    gadry_addHostMemberFunc("Again", "f", "");
    gadry_registerHostClass("Again", 4);
    Compiled c = compile({"func Main() {", " var a = new Again();", " a.f();", "}"});
    EXPECT_EQ(c.error, "error(Line: 3): can't find host val 'f' in class 'Again',forgetting register?");
}

// hello is called as HostBase_hello although b is a Box, since the name comes from the class that
// registered it.
TEST(HostClassCode, CallsNamedAfterTheRegisteringClass) {
    registerBoxClasses();
    // "++" becomes a setter call with value 1 and the same code, 53, that "+=" uses. The comma
    // after the last argument of describe is accepted.
    Compiled c = compile({"func Main() {", " var b = new Box(4);", " b.hello();", " b.val = 2;", " b.val ++;",
                          " b.val -= 1;", " log(b.val);", " b.describe(1, 2,);", "}"});
    ASSERT_EQ(c.error, "");
    // The new object is pushed twice: the constructor takes the upper copy, and the lower one
    // remains for the assignment to b. Setters get object, value and operator code in that order,
    // while member functions get the object last, on top of their arguments.
    EXPECT_EQ(functionText(c, "Main"),
              "Func Main\n{\n    Var b;\n"
              "    NewData 8,0,_Box;\n    New 0;\n    Push DataChunk(CurDataIndex)[-1];\n    Push 4;\n"
              "    Push DataChunk(CurDataIndex)[-1];\n    CallHost Box;\n"
              "    Pop g_Global_Op_Val2;\n    Mov b,g_Global_Op_Val2;\n"
              "    Mov g_Global_Op_Val6,0;\n    Push b;\n    CallHost HostBase_hello;\n"
              "    Mov g_Global_Op_Val6,0;\n    Push b;\n    Push 2;\n    Push 70;\n    CallHost Box_set_val;\n"
              "    Mov g_Global_Op_Val6,0;\n    Push b;\n    Push 1;\n    Push 53;\n    CallHost Box_set_val;\n"
              "    Mov g_Global_Op_Val6,0;\n    Push b;\n    Push 1;\n    Push 54;\n    CallHost Box_set_val;\n"
              "    Mov g_Global_Op_Val6,0;\n    Push b;\n    CallHost Box_get_val;\n    CallHost log;\n"
              "    Mov g_Global_Op_Val6,0;\n    Push 1;\n    Push 2;\n    Push b;\n    CallHost Box_describe;\n"
              "    Ret 0;\n}\n");
}

TEST(HostClassCode, UnknownMemberAndCallSyntax) {
    registerBoxClasses();
    EXPECT_EQ(compile({"func Main() {", " var b = new Box(1);", " log(b.nothing);", "}"}).error,
              "error(Line: 3): can't find host val 'nothing' in class 'Box',forgetting register?");
    EXPECT_EQ(compile({"func Main() {", " var b = new Box(1);", " b.describe;", "}"}).error,
              "error(Line: 3): expect '('");
    EXPECT_EQ(compile({"func Main() {", " var b = new Box(1);", " b.describe(1 2);", "}"}).error,
              "error(Line: 3): expect ','");
    // Host classes can be neither a base nor an embedded member of a script class, and their names
    // are taken for script classes too.
    EXPECT_EQ(compile({"class S : public Box { };"}).error, "error(Line: 1): can't inherit form host class");
    EXPECT_EQ(compile({"class S { var b = Box; };"}).error,
              "error(Line: 1): member val can't be defined as host class,you can assign to it instead");
    EXPECT_EQ(compile({"class Box { };"}).error, "error(Line: 1): class 'Box' already defined");
}

} // namespace
