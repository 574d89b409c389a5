/*
 * Pins down what each directive leaves behind in an Assembler, and the exact error text when one
 * is refused. Most tests run a short program text through assembled and read the function,
 * variable, label, data chunk and dll tables straight from the returned object; refusals go
 * through assembleError, which gives the message as a string. Names declared inside a function are
 * stored with the function's name appended, so p in f is found under pf, while globals keep their
 * bare name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "assembler/Assembler.h"
#include "runtime/DataChunk.h"
#include "runtime/DllFunction.h"
#include "runtime/RuntimeState.h"
#include "TestSupport.h"

using namespace GADRY_SCRIPT;

namespace {

using asmtest::assembled;
using asmtest::assembleError;

// Takes the full table key, such as pf or aMain. A missing key throws with the key in the message,
// so the test fails by name instead of dereferencing the end iterator.
const VarInfo& var(const Assembler& a, const std::string& key) {
    auto it = a.variables.find(key);
    if (it == a.variables.end()) throw std::runtime_error("no variable " + key);
    return *it->second;
}

} // namespace

// Counts and offsets are in cells, so an array weighs as much as its size. f's Ret is instruction
// 0 and Main's two Exits are 1 and 2; end is one past a function's last instruction.
TEST(Directives, FunctionsParametersAndLocals) {
    auto a = assembled(
        "Func f\n{\n    Param p;\n    Param q[2];\n    Var v;\n    Ret p;\n}\n"
        "Func Main\n{\n    Var a;\n    Var b[3];\n    Var c;\n    Exit;\n    Exit;\n}");
    ASSERT_EQ(a->functions.size(), 2u);
    const FunctionInfo& f = *a->functions.at("f");
    EXPECT_EQ(f.entry, 0);
    EXPECT_EQ(f.end, 1);
    // p takes one cell and q[2] two, which makes 3; v adds one local, so the frame is 3 + 1 = 4.
    EXPECT_EQ(f.paramCount, 3);
    EXPECT_EQ(f.localCount, 1);
    EXPECT_EQ(f.frameSize, 4);
    EXPECT_EQ(f.frameBase, 0);
    const FunctionInfo& m = *a->functions.at("Main");
    EXPECT_EQ(m.entry, 1);
    EXPECT_EQ(m.end, 3);
    EXPECT_EQ(m.paramCount, 0);
    EXPECT_EQ(m.localCount, 5);
    EXPECT_EQ(m.frameSize, 5);

    // Offsets run downward in order of declaration: p at -2, q over -3 and -4, then v at -5. An
    // array's offset is that of its cell nearest zero.
    EXPECT_EQ(var(*a, "pf").offset, -2);
    EXPECT_EQ(var(*a, "qf").offset, -3);
    EXPECT_EQ(var(*a, "qf").cells, 2);
    EXPECT_EQ(var(*a, "vf").offset, -5);
    EXPECT_TRUE(var(*a, "vf").isLocal);
    EXPECT_EQ(var(*a, "vf").function, "f");
    // Main's first variable sits at -1, not at -2 as in f; b[3] covers -2 to -4 and leaves -5 for
    // c.
    EXPECT_EQ(var(*a, "aMain").offset, -1);
    EXPECT_EQ(var(*a, "bMain").offset, -2);
    EXPECT_EQ(var(*a, "cMain").offset, -5);
    EXPECT_EQ(var(*a, "cMain").initial.kind, ValueKind::Null);
    EXPECT_EQ(a->globalCount, 0);
    EXPECT_EQ(a->instructionCount, 3);
    EXPECT_FALSE(a->inFunction);
    EXPECT_EQ(a->currentFunction, "Main");
}

// Globals count upward from 0: a fills cells 0 to 9, g is 10 and s is 11, 12 in all. A Var
// followed by a number or a string raises no error and adds neither a variable nor a cell.
TEST(Directives, GlobalsAndDeclarationsThatDeclareNothing) {
    auto a = assembled("Var a[10];\nVar g;\nVar s[1];\nVar 5;\nVar \"x\";");
    EXPECT_EQ(var(*a, "a").offset, 0);
    EXPECT_EQ(var(*a, "a").cells, 10);
    EXPECT_FALSE(var(*a, "a").isLocal);
    EXPECT_EQ(var(*a, "g").offset, 10);
    EXPECT_EQ(var(*a, "s").cells, 1);  // a[1] is a scalar
    EXPECT_EQ(var(*a, "s").offset, 11);
    EXPECT_EQ(a->globalCount, 12);
    EXPECT_EQ(a->variables.size(), 3u);
}

// No Var follows Param x in f, so parameters are still allowed when Main begins, and Main's Param
// is accepted. With no function before it, the same Main is refused.
TEST(Directives, MainTakesParamsOnlyWhileTheFlagIsSetFromEarlier) {
    auto a = assembled("Func f {\nParam x;\n}\nFunc Main {\nParam p;\n}");
    EXPECT_EQ(var(*a, "pMain").offset, -1);
    EXPECT_EQ(a->functions.at("Main")->paramCount, 1);
    EXPECT_EQ(assembleError("Func Main {\nParam p;\n}"),
              "error(Line: 2): 'Param' must be written in front of function");
}

// Two functions may use the same label name, since the key is label plus function. A target is the
// index of the instruction after the label: Lf is 0, Mf comes after Ret and is 1, LMain comes
// after Exit and is 2, one past the last instruction.
TEST(Directives, LabelsAreKeyedByFunction) {
    auto a = assembled("Func f {\nLab: L\nRet 0;\nLab: M\n}\nFunc Main {\nExit;\nLab: L\n}");
    ASSERT_EQ(a->labels.size(), 3u);
    EXPECT_EQ(a->labels.at("Lf")->target, 0);
    EXPECT_EQ(a->labels.at("Mf")->target, 1);
    EXPECT_EQ(a->labels.at("LMain")->target, 2);
    EXPECT_EQ(a->labels.at("LMain")->function, "Main");
}

// The operands are bytes per element, chunk number and free function name; the element count in
// brackets is 1 when left out. The table is indexed by chunk number, so declaring 0, 1 and 3 gives
// four slots, and p0 gets 2 * 112 = 224 bytes.
TEST(Directives, NewDataPrototypes) {
    auto a = assembled("NewData[2] 112,0,Null;\nNewData 0,1,free;\nNewData 3,3,Null;\nNewData 100,3,Other;");
    ASSERT_EQ(a->newData.size(), 4u);
    const DataChunk& p0 = *a->newData[0];
    EXPECT_EQ(p0.size, 224u);
    EXPECT_EQ(p0.elementBytes, 112);
    EXPECT_EQ(p0.elementCount, 2);
    EXPECT_EQ(p0.index, 0);
    EXPECT_EQ(p0.name, "Null");
    EXPECT_FALSE(p0.callsFreeFunction);
    EXPECT_TRUE(p0.declared);
    EXPECT_FALSE(p0.allocated);
    EXPECT_EQ(p0.data, nullptr);
    EXPECT_EQ(p0.cells, nullptr);
    EXPECT_EQ(p0.refCount, 0);
    const DataChunk& p1 = *a->newData[1];
    EXPECT_EQ(p1.size, 56u);  // a zero size becomes one cell
    EXPECT_EQ(p1.elementCount, 1);
    EXPECT_EQ(p1.name, "free");
    EXPECT_TRUE(p1.callsFreeFunction);
    EXPECT_EQ(a->newData[2], nullptr);  // not declared (yet)
    EXPECT_EQ(a->newData[3]->size, 100u);  // the later declaration replaced the first
    EXPECT_EQ(a->newData[3]->name, "Other");
}

TEST(Directives, DllImports) {
    auto a = assembled(
        "__importdll \"libm.so.6\";\n__importdll \"libm.so.6\";\n"
        "__importdllfunction int __stdcall f(int,ptr,);\n"
        "__importdllfunction str __cdecl g();\n"
        "__importdllfunction ptr __cdecl h(double, str, int64, char, wchar, float, void, what);\n");
    EXPECT_EQ(a->dllNames, (std::vector<std::string>{"libm.so.6", "libm.so.6"}));
    ASSERT_EQ(a->dllFunctions.size(), 3u);
    const DllFunction& f = *a->dllFunctions.at("f");
    EXPECT_EQ(f.resultType, 1);
    EXPECT_FALSE(f.isCdecl);
    EXPECT_FALSE(f.returnsPointer);
    EXPECT_FALSE(f.returnsString);
    EXPECT_EQ(f.address, nullptr);
    ASSERT_EQ(f.args.size(), 2u);
    EXPECT_EQ(f.args[0].type, 1);
    EXPECT_EQ(f.args[0].typeName, "int");
    // ptr has the same type code as int, so typeName is what tells the two apart.
    EXPECT_EQ(f.args[1].type, 1);
    EXPECT_EQ(f.args[1].typeName, "ptr");
    EXPECT_TRUE(f.args[1].isPointer());
    const DllFunction& g = *a->dllFunctions.at("g");
    EXPECT_TRUE(g.isCdecl);
    EXPECT_TRUE(g.returnsString);
    EXPECT_EQ(g.resultType, 1);
    EXPECT_TRUE(g.args.empty());
    const DllFunction& h = *a->dllFunctions.at("h");
    EXPECT_TRUE(h.returnsPointer);
    std::vector<int> types;
    std::vector<std::string> names;
    for (const auto& arg : h.args) {
        types.push_back(arg.type);
        names.push_back(arg.typeName);
    }
    // str shares code 1 with int and ptr; void and the unrecognised word what both give 0, without
    // an error.
    EXPECT_EQ(types, (std::vector<int>{4, 1, 6, 2, 3, 5, 0, 0}));
    EXPECT_EQ(names, (std::vector<std::string>{"double", "str", "int64", "char", "wchar", "float", "void", "what"}));
}

// The directive has to parse, yet its 100 does not reach stackSize, which stays at the 5000 a
// program without the directive gets.
TEST(Directives, SetStackSizeIsReadAndStackSizeStays) {
    auto a = assembled("SetStackSize: 100;");
    EXPECT_EQ(a->stackSize, 5000);
}

// Assembling stops quietly, keeping what came before, at an empty line after a statement or at a
// word such as 12abc; the lexer calls both Unknown. An empty first line does not count, and
// several statements may share a line. An identifier such as x in this place is an error instead,
// as the last rows of Errors show.
TEST(Directives, AssemblingEndsAtAnUnknownWordOrAnEmptyLine) {
    auto a = assembled("Var a;\n\nVar b;");
    EXPECT_EQ(a->variables.size(), 1u);
    a = assembled("\nVar a;\n12abc\nVar b;");
    EXPECT_EQ(a->variables.size(), 1u);
    a = assembled("Var a; Var b;\nVar c;");
    EXPECT_EQ(a->variables.size(), 3u);
}

TEST(Directives, FunctionBodyLookAheadSkipsStrings) {
    // A brace inside a string literal is text.
    auto a = assembled("Func Main {\n    Push \"{\";\n    Push \"@\"}\";\n}");
    EXPECT_EQ(a->instructionCount, 2);
    EXPECT_EQ(a->strings, (std::vector<std::string>{"{", "\"}"}));
    // The '}' inside the string does not close the function; the '{' after it
    // is where a '}' was forgotten.
    EXPECT_EQ(assembleError("Func Main {\n    Push \"}\";\nFunc g {\n}"),
              "error(line: 1): unexpert end of function,foggeted '}'?");
}

TEST(Directives, Errors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Among the limits, chunk numbers -1 and 10000 are both out of range, and a chunk's size is
    // refused when negative (-2 * 56) or too large (100000 * 100000 = 10,000,000,000 bytes).
    const Case cases[] = {
        {"Func f {\nFunc g }", "error(Line: 2): function can't define in function"},
        {"Func 5 {}", "error(line: 1): expert function name"},
        {"Func f {}\nFunc f {}", "error(Line: 2): 'f' already be define"},
        {"Func f (}", "error(line: 1): expert '{'"},
        {"Func f {\nRet 0;", "error(line: 1): unexpert end of function,foggeted '}'?"},
        {"Func f {\nFunc g {\n}\n}", "error(line: 1): unexpert end of function,foggeted '}'?"},
        {"}", "error(Line: 1): '}' outside function"},
        {"Var a;\n}", "error(Line: 2): '}' outside function"},
        {"Var a[x];", "error(Line: 1): index of array must be int val"},
        {"Var a[3;", "error(Line: 1): expert ']'"},
        {"Var a[-1];", "error(Line: 1): invalid array size -1"},
        {"Var a;\nVar a;", "error(Line: 2): 'a' already be define"},
        {"Func f {\nVar x;\nVar x;\n}", "error(Line: 3): 'x' already be define"},
        {"Var a\nVar b;", "error(Line: 2): syntax error,missing ';'"},
        {"Var 5 5;", "error(Line: 1): syntax error,missing ';'"},
        {"Param p;", "error(Line: 1): 'Param' must be used in function"},
        {"Func f {\nVar x;\nParam p;\n}", "error(Line: 3): 'Param' must be written in front of function"},
        {"Func f {\nParam p;\nParam p;\n}", "error(Line: 3):Param: 'p' already be define"},
        {"Func f {\nParam p[x];\n}", "error(Line: 2): index of array must be int val"},
        {"Func f {\nParam p\n}", "error(Line: 3): syntax error,missing ';'"},
        {"Func f {\nLab L\n}", "error(Line: 2): expert ':'"},
        {"Func f {\nLab: 5\n}", "error(Line: 2): 5 is unvalid identifier name"},
        {"Lab: L", "error(Line: 1): 'Lab' can't used outside function"},
        {"Func f {\nLab: L\nLab: L\n}", "error(Line: 3):Label: 'L' already be define"},
        {"NewData[x] 5,0,Null;", "error(Line: &d): expect int value"},
        {"NewData[2 5,0,Null;", "error(Line: &d): expect ']'"},
        {"NewData x,0,Null;", "error(Line: &d): expect int value"},
        {"NewData 5 0,Null;", "error(Line: &d): expect ','"},
        {"NewData 5,x,Null;", "error(Line: &d): expect int value"},
        {"NewData 5,0 Null;", "error(Line: 1): expect ','"},
        {"NewData 5,0,7;", "error(Line: 1): inlegal free function name"},
        {"NewData 5,0,f\nVar a;", "error(Line: 2): syntax error,missing ';'"},
        {"NewData 5,-1,Null;", "error(Line: 1): invalid data chunk number"},
        {"NewData 5,10000,Null;", "error(Line: 1): invalid data chunk number"},
        {"NewData[-2] 56,0,Null;", "error(Line: 1): invalid data chunk size"},
        {"NewData[100000] 100000,0,Null;", "error(Line: 1): invalid data chunk size"},
        {"__importdll x;", "error(Line: 1): dll name must be string value"},
        {"__importdllfunction int __cdecl f int);", "error(Line: 1): expect '('"},
        {"__importdllfunction int __cdecl f(int int);", "error(Line: 1): expect ','"},
        {"SetStackSize 100;", "error(Line: 1): expert ':'"},
        {"SetStackSize: 100 Var", "error(Line : 1): syntax error,missing ';'"},
        {"x", "error(Line : 1): unknown identifier 'x'"},
        {"Var a;\n, b", "error(Line : 2): unknown identifier ','"},
        {"\"text\"", "error(Line : 1): unknown identifier 'text'"},
    };
    for (const Case& c : cases) EXPECT_EQ(assembleError(c.text), c.message) << c.text;
}
