// Class definitions, member access and object creation: layouts, emitted
// code and messages.
#include <gtest/gtest.h>

#include "ClassTestSupport.h"

using namespace classtest;

namespace {

// Offsets count slots, not bytes: a plain variable or a String takes one, an array its count, and
// an embedded object the full size of its class.
TEST(ClassLayout, MembersArraysBasesAndEmbeddedObjects) {
    // Pair is declared after A because it embeds A, and a member type has to be defined before it
    // is used.
    Compiled c = compile({
        "class A { var x; var y[3]; };",
        "class B : public A { var z; };",
        "class Pair { var p = A; var q = A[2]; var s = String; var names = String[2]; };",
        "func Main() { }",
    });
    // Stops here on a compile error; the at() lookups below would throw for a class that was not
    // defined.
    ASSERT_EQ(c.error, "");
    auto& classes = c.ctx->classes;
    ClassInfo& A = *classes.at("A");
    ClassInfo& B = *classes.at("B");
    ClassInfo& P = *classes.at("Pair");
    // One slot for x and three for y: 1 + 3 = 4.
    EXPECT_EQ(A.size, 4);
    EXPECT_EQ(A.members.at("x")->offset, 0);
    EXPECT_EQ(A.members.at("y")->offset, 1);
    EXPECT_EQ(A.members.at("y")->count, 3);
    // A derived class continues where its base ends: A fills slots 0 to 3, so z gets 4, and the
    // total of 5 includes the inherited slots.
    EXPECT_EQ(B.members.at("z")->offset, 4);
    EXPECT_EQ(B.totalSize(), 5);
    // Inheritance is linked both ways. The child link has to be locked before use, so it does not
    // keep the derived class alive.
    EXPECT_EQ(A.child.lock().get(), &B);
    EXPECT_EQ(B.parent.get(), &A);
    // x is not declared in B, so findMember has to climb to the base, and ownerClass still names
    // the class that declared it. The access checks need that name for their messages.
    EXPECT_EQ(B.findMember("x")->ownerClass, "A");
    EXPECT_EQ(P.members.at("p")->offset, 0);
    // elementSize is the size of one embedded A, so q[1] would start at 4 + 1 * 4 = 8.
    EXPECT_EQ(P.members.at("p")->elementSize, 4);
    EXPECT_EQ(P.members.at("q")->offset, 4);
    EXPECT_EQ(P.members.at("q")->count, 2);
    EXPECT_TRUE(P.members.at("q")->isClassValue);
    // q begins at 4 and holds two objects of 4 slots, which puts the next member at 4 + 2 * 4 =
    // 12.
    EXPECT_EQ(P.members.at("s")->offset, 12);
    EXPECT_TRUE(P.members.at("s")->isString);
    EXPECT_EQ(P.members.at("names")->offset, 13);
    // names starts at 13 and takes two slots, so the object ends at 13 + 2 = 15.
    EXPECT_EQ(P.totalSize(), 15);
}

// A label applies to the variables and methods that follow it until the next label, so the order
// of the declarations in this source decides the expected flags.
TEST(ClassLayout, AccessLevelsAndMethods) {
    Compiled c = compile({
        "class A { var open; private: var secret; func hide() { } protected: var kept; public: var shown;",
        "  func operator + (var o) { } };",
        "class B : public A { var more; };",
        "func Main() { }",
    });
    ASSERT_EQ(c.error, "");
    ClassInfo& A = *c.ctx->classes.at("A");
    // Declared before the first label of the first class, so neither flag is set; this state
    // differs from an explicit public.
    EXPECT_FALSE(A.members.at("open")->isPublic || A.members.at("open")->isPrivate);
    EXPECT_TRUE(A.members.at("secret")->isPrivate);
    EXPECT_TRUE(A.members.at("hide")->isPrivate);
    EXPECT_TRUE(A.members.at("hide")->isFunction);
    EXPECT_TRUE(A.members.at("kept")->isProtected);
    EXPECT_TRUE(A.members.at("shown")->isPublic);
    // An operator method is stored under a word made from its operator, here Overide_Add, because
    // "+" could not be part of a function name.
    EXPECT_TRUE(A.members.at("Overide_Add")->isFunction);
    EXPECT_EQ(A.size, 4); // methods take no slots
    // Methods live in the common function table under class name, underscore and method name,
    // which keeps equal method names of different classes apart.
    EXPECT_EQ(c.ctx->functions.count("A_hide"), 1u);
    EXPECT_EQ(c.ctx->functions.count("A_Overide_Add"), 1u);
    // The last label of an earlier class stays in force.
    EXPECT_TRUE(c.ctx->classes.at("B")->members.at("more")->isPublic);
}

// One faulty script and its complete message. The name becomes part of the test's name, so it must
// be unique in the list and made of characters that gtest accepts there.
struct ErrorCase {
    const char* name;
    // One element is one source line, counted from 1: the line number in the message is the
    // position in this list, so splitting or joining elements changes the expected text.
    std::vector<std::string> source;
    const char* message;
};

// Holds no state of its own; it exists to turn the rows below into separate tests, so one failing
// script does not hide the others.
class ClassErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ClassErrors, Message) {
    Compiled c = compile(GetParam().source);
    // The whole message is compared, line number and spelling included, so changing the wording in
    // the compiler means changing the row here as well.
    EXPECT_EQ(c.error, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ClassErrors,
    testing::Values(
        ErrorCase{"InFunction", {"func Main() {", " class A { };", "}"},
                  "error(Line: 2): class val can't defined in function"},
        ErrorCase{"InClass", {"class A {", " class B { };", "};"}, "error(Line: 2): class val can't defined in class"},
        ErrorCase{"BadName", {"class 5 { };"}, "error(Line: 1): invalid class identifier"},
        ErrorCase{"Redefined", {"class A { };", "class A { };"}, "error(Line: 2): class 'A' already defined"},
        ErrorCase{"PrivateBase", {"class A { };", "class D : private A { };"}, "error(Line: 2): expect 'public'"},
        ErrorCase{"BadBaseName", {"class D : public 7 { };"}, "error(Line: 1): invalid class identifier"},
        ErrorCase{"UnknownBase", {"class D : public Nope { };"}, "error(Line: 1): class 'Nope' had not defined"},
        ErrorCase{"MissingSemicolon", {"class A { }", "func Main() { }"}, "error(Line: 2): syntax error,missing ';'"},
        ErrorCase{"PublicOutside", {"public:"}, "error(Line: 1): 'public' can't used outside class define"},
        ErrorCase{"PrivateOutside", {"private:"}, "error(Line: 1): 'private' can't used outside class define"},
        ErrorCase{"ProtectedOutside", {"protected:"}, "error(Line: 1): 'protected' can't used outside class define"},
        ErrorCase{"LabelColon", {"class A { public var x; };"}, "error(Line: 1): expect ':'"},
        ErrorCase{"MemberName", {"class A { var 1; };"}, "error(Line: 1): inlegal identifier"},
        ErrorCase{"MemberTwice", {"class A { var x; };", "class B : public A {", " var x; };"},
                  "error(Line: 3): member value 'x' already be defined in class 'A'"},
        ErrorCase{"MemberTypeName", {"class A { var x = 5; };"}, "error(Line: 1): inlegal identifier"},
        ErrorCase{"MemberTypeUnknown", {"class A { var x = Nope; };"}, "error(Line: 1): class 'Nope' had not defined"},
        ErrorCase{"MemberTypeSize", {"class P { };", "class A { var x = P[n]; };"},
                  "error(Line: 2): array index must be int value"},
        ErrorCase{"MemberTypeClose", {"class P { };", "class A { var x = P[2; };"},
                  "error(Line: 2): array index must be int value"},
        ErrorCase{"MemberSize", {"class A { var x[n]; };"}, "error(Line: 1): invalid index val"},
        ErrorCase{"MemberSizeZero", {"class A { var x[0]; };"}, "error(Line: 1): invalid index val"},
        ErrorCase{"MemberClose", {"class A { var x[2; };"}, "error(Line: 1): expert ']'"},
        ErrorCase{"MemberSemicolon", {"class A { var x", "};"}, "error(Line: 2): syntax error,missing ';'"},
        ErrorCase{"ContainsItself", {"class A { var me = A; };"}, "error(Line: 1): class 'A' can't contain itself"},
        ErrorCase{"OverrideOperator", {"class A { func operator && (var o) { } };"},
                  "error(Line: 1): invalid overide operator '&&'"},
        ErrorCase{"OverrideParams", {"class A { func operator + (var o, var p) { } };"},
                  "error(Line: 1): operator overide function only accept one param"},
        ErrorCase{"UnknownMember", {"class A { var x; };", "func Main() {", " var a = new A();", " __print(a.y);", "}"},
                  "error(Line: 4): can't find member val 'y'"},
        ErrorCase{"MemberNameAfterDot", {"class A { var x; };", "func Main() {", " var a = new A();", " __print(a.5);", "}"},
                  "error(Line: 4): invalid member value name '5'"},
        ErrorCase{"PrivateFromOutside",
                  {"class A { private: var s; };", "func Main() {", " var a = new A();", " __print(a.s);", "}"},
                  "error(Line: 4): can't access private member declared in 'A'"},
        ErrorCase{"PrivateOfBaseInDerivedMethod",
                  {"class A { private: var s; };", "class B : public A { public: func peek() {", "  return s;", " } };",
                   "func Main() {", " var b = new B();", " __print(b.peek());", "}"},
                  "error(Line: 3): can't access private member declared in 'A'"},
        ErrorCase{"ProtectedFromOutside",
                  {"class A { protected: var s; };", "func Main() {", " var a = new A();", " a.s = 1;", "}"},
                  "error(Line: 4): can't access protected member declared in 'A'"},
        ErrorCase{"ObjectMemberAsValue",
                  {"class P { var v; };", "class A { var p = P; };", "func Main() {", " var a = new A();",
                   " __print(a.p);", "}"},
                  "error(Line: 5): inlegal use of class"},
        ErrorCase{"MemberIndexClose",
                  {"class A { var arr[3]; };", "func Main() {", " var a = new A();", " __print(a.arr[1);", "}"},
                  "error(Line: 4): expect ']'"},
        ErrorCase{"NewNotAssigned", {"class A { };", "func Main() {", " __print(new A());", "}"},
                  "error(Line: 3): 'new' must be assigned to a variable"},
        ErrorCase{"NewInOperand", {"class A { };", "func Main() {", " var a = 1 + new A();", "}"},
                  "error(Line: 3): 'new' must be assigned to a variable"},
        ErrorCase{"NewCount", {"class A { };", "func Main() {", " var a = new [n] A();", "}"},
                  "error(Line: 3): array index must be int value"},
        ErrorCase{"NewCountClose", {"class A { };", "func Main() {", " var a = new [2 A();", "}"},
                  "error(Line: 3): expect ']'"},
        ErrorCase{"NewClassName", {"func Main() {", " var a = new 5();", "}"}, "error(Line: 2): inlegal identifier"},
        ErrorCase{"NewUnknownClass", {"func Main() {", " var a = new Nope();", "}"},
                  "error(Line: 2): class 'Nope' not defined"},
        ErrorCase{"NewParen", {"class A { };", "func Main() {", " var a = new A;", "}"}, "error(Line: 3): expect '('"},
        ErrorCase{"NewComma", {"class A { var x; var y; };", "func Main() {", " var a = new A(1 2);", "}"},
                  "error(Line: 3): expect ','"},
        ErrorCase{"NewTooManyValues", {"class A { var x; };", "func Main() {", " var a = new A(1, 2);", "}"},
                  "error(Line: 3): too many values for the slots of class 'A'"},
        ErrorCase{"NewOnMember",
                  {"class A { var x; };", "func Main() {", " var a = new A();", " a.x = new A();", "}"},
                  "error(Line: 4): member val can't be used to allcoa new class"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

} // namespace
