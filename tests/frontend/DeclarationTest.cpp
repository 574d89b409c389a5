#include <gtest/gtest.h>

#include "FrontendSupport.h"
#include "compiler/SyntaxNode.h"

using namespace fetest;

namespace {

// Expected head of the listings spelled out in this file. Those are compared as whole texts, so a
// change in the number, names or order of the temporaries shows up in several tests at once.
const std::string temps =
    "    Var g_Global_Op_Val1;\n"
    "    Var g_Global_Op_Val2;\n"
    "    Var g_Global_Op_Val3;\n"
    "    Var g_Global_Op_Val4;\n"
    "    Var g_Global_Op_Val5;\n"
    "    Var g_Global_Op_Val6;\n"
    "    Var g_Global_Op_Val7;\n";

std::string listing(const std::string& name) { return readFile(dataPath("listings/" + name)); }

// A record's parameter names as a plain list.
std::vector<std::string> namesOf(const SymbolVector<std::string>& params) { return {params.begin(), params.end()}; }

TEST(Declarations, AnEmptyScriptDeclaresTheSevenTemporaries) {
    EXPECT_EQ(compileText({}), temps);
    EXPECT_EQ(compileText({";;", ";"}), temps);
}

// c is declared after Main on purpose: a compiler that wrote lines in source order would put its
// Var line behind Main's code.
TEST(Declarations, GlobalsComeAheadOfAllCode) {
    EXPECT_EQ(compileText({"var a;", "var b[10];", "func Main() {", "  var x;", "  var y[3];", "  __pause;",
                           "  __exit;", "}", "var c;"}),
              listing("globals_and_locals.gsm"));
}

TEST(Declarations, MainAloneIsAHeaderARetAndTheClosingLine) {
    EXPECT_EQ(compileText({"func Main() { }"}), temps + "Func Main\n{\n    Ret 0;\n}\n");
}

TEST(Declarations, FunctionsThatAreNeverCalledProduceNoCode) {
    Compiled c = compile({"func f(var a, var b) { if (a) { __print(\"}\"); } }", "func Main() { }", "func g() {}"});
    ASSERT_EQ(c.error, "");
    CompileContext& ctx = *c.ctx;
    EXPECT_EQ(c.listing(), temps + "Func Main\n{\n    Ret 0;\n}\n");
    ASSERT_TRUE(ctx.functions.count("f"));
    EXPECT_EQ(namesOf(ctx.functions["f"]->params), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ctx.functions["f"]->definition.column, 6);
    EXPECT_TRUE(ctx.functions.count("g"));
    EXPECT_TRUE(ctx.functions.count("Main"));
}

TEST(Declarations, OperatorOverridesAreRecordedUnderTheirNames) {
    Compiled c = compile({"func operator + (var o) { }", "func operator == () { }"});
    ASSERT_EQ(c.error, "");
    CompileContext& ctx = *c.ctx;
    ASSERT_TRUE(ctx.functions.count("Overide_Add"));
    EXPECT_EQ(namesOf(ctx.functions["Overide_Add"]->params), std::vector<std::string>{"o"});
    EXPECT_TRUE(ctx.functions.count("Overide_Equal"));
}

TEST(Declarations, DllImportsAndTheirSignatures) {
    Compiled c = compile({"__importdll \"dlldemo.dll\";", "__importdllfunction int __stdcall doSomething(int, int);",
                          "__importdllfunction void __cdecl beep();", "__importdllfunction str __cdecl name(ptr,);"});
    // The trailing comma in name(ptr,) is accepted and adds no parameter, so the count stays 1 and
    // the listing shows name(ptr). Blanks between parameter types are dropped as well.
    ASSERT_EQ(c.error, "");
    CompileContext& ctx = *c.ctx;
    EXPECT_EQ(c.listing(), temps +
                                 "    __importdll \"dlldemo.dll\";\n"
                                 "    __importdllfunction int __stdcall doSomething(int,int);\n"
                                 "    __importdllfunction void __cdecl beep();\n"
                                 "    __importdllfunction str __cdecl name(ptr);\n");
    ASSERT_TRUE(ctx.dllFunctions.count("doSomething"));
    EXPECT_EQ(ctx.dllFunctions["doSomething"]->paramCount, 2);
    EXPECT_EQ(ctx.dllFunctions["doSomething"]->resultType, "int");
    EXPECT_EQ(ctx.dllFunctions["beep"]->paramCount, 0);
    EXPECT_EQ(ctx.dllFunctions["beep"]->resultType, "void");
    EXPECT_EQ(ctx.dllFunctions["name"]->paramCount, 1);
    EXPECT_EQ(ctx.dllFunctions["name"]->paramTypes, std::vector<std::string>{"ptr"});
}

// What a call compiles when it meets a function for the first time: the
// copy is compiled in insert mode ahead of everything compiled so far.
void compileCopy(CompileContext& ctx, const std::string& name, const std::string& copyName,
                 const std::vector<ArgumentKind>& kinds) {
    auto copy = std::make_shared<FuncInfo>(*ctx.functions.at(name));
    copy->argumentKinds.assign(kinds.begin(), kinds.end());
    ctx.functions[copyName] = copy;
    const bool wasInsert = ctx.insertMode;
    ctx.insertMode = true;
    CompileContext saved;
    copyCompileState(ctx, saved, true);
    resetFlags(ctx);
    ctx.setLexer(copy->definition);
    ctx.tokenText = copyName;
    ctx.frontCount = 0;
    ctx.nextLine = 0;
    ctx.insertedCount = 0;
    ctx.scopeSuffix = copyName;
    ctx.currentClass = copy->ownerClass;
    runNode(ctx, "func");
    const int32_t p = ctx.nextLine, q = ctx.frontCount;
    copyCompileState(saved, ctx, true);
    ctx.nextLine = saved.nextLine + p;
    ctx.frontCount = q + saved.frontCount;
    ctx.insertMode = wasInsert;
}

TEST(Declarations, CalledFunctionsLandAheadOfEarlierLines) {
    CompileContext ctx;
    setSource(ctx, {"func add(var a, var b) {", "  var t;", "  __pause;", "}", "func Main() { var x; __exit; }"});
    ScriptCompiler& sc = ScriptCompiler::instance();
    runDefinePass(ctx);
    // The steps are run by hand here, so the temporaries have to be queued as well;
    // declarePendingGlobals below turns the queue into Var lines.
    for (const auto& t : ctx.globalTemps) sc.pendingGlobals.push_back(t.text);
    compileStatements(ctx);
    compileCopy(ctx, "add", "addVar_Var", {});
    // The second copy is compiled like the first, ahead of all code so far, and so also ahead of
    // the first copy. Its kinds make a a string and b an object of class Pt.
    compileCopy(ctx, "add", "addStr_Pt", {{false, true, ""}, {true, false, "Pt"}});
    // Emitted outside insert mode, this line goes to the end. It gets a free number only because
    // compileCopy added the length of each copy to nextLine; otherwise it would collide with
    // Main's lines.
    emitInstruction(ctx, "Push", {Operand::ofRetVal()});
    declarePendingGlobals(ctx);
    SourceBuffer store;
    writeCodeLines(ctx, store);
    EXPECT_EQ(listingOf(store), listing("lazy_copies.gsm"));
    EXPECT_TRUE(ctx.variables.at("aaddStr_Pt")->isString);
    EXPECT_FALSE(ctx.variables.at("aaddStr_Pt")->isObject);
    EXPECT_TRUE(ctx.variables.at("baddStr_Pt")->isObject);
    EXPECT_EQ(ctx.variables.at("baddStr_Pt")->className, "Pt");
    EXPECT_FALSE(ctx.variables.at("baddVar_Var")->isObject);
    EXPECT_TRUE(ctx.variables.count("taddVar_Var"));
    EXPECT_TRUE(ctx.variables.count("xMain"));
}

// A plain variable counts as one element, so isArray and not elementCount tells it from an array.
// The local c is found as cMain, its name followed by the function's.
TEST(Declarations, VariableRecords) {
    Compiled c = compile({"var a; var b[7];", "func Main() { var c[2]; }"});
    ASSERT_EQ(c.error, "");
    CompileContext& ctx = *c.ctx;
    EXPECT_EQ(ctx.variables.at("a")->elementCount, 1);
    EXPECT_FALSE(ctx.variables.at("a")->isArray);
    EXPECT_EQ(ctx.variables.at("b")->elementCount, 7);
    EXPECT_TRUE(ctx.variables.at("b")->isArray);
    EXPECT_EQ(ctx.variables.at("cMain")->elementCount, 2);
    EXPECT_TRUE(ScriptCompiler::instance().pendingGlobals.empty());
}

struct MessageCase {
    std::vector<std::string> lines;
    std::string message;
};

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, AreReportedWithTheirLineNumbers) {
    EXPECT_EQ(fatalOf([&] { compileText(GetParam().lines); }), GetParam().message);
    // A compile stopped halfway must not leave names queued, or the next script compiled in this
    // process would declare them too.
    EXPECT_TRUE(ScriptCompiler::instance().pendingGlobals.empty());
}

INSTANTIATE_TEST_SUITE_P(
    FrontEnd, Messages,
    ::testing::Values(
        MessageCase{{"var 5;"}, "error(Line: 1): inlegal identifier"},
        MessageCase{{"", "var a[x];"}, "error(Line: 2): invalid index val"},
        MessageCase{{"var a[3;"}, "error(Line: 1): expert ']'"},
        MessageCase{{"var a [10];"}, "error(Line: 1): syntax error,missing ';'"},
        MessageCase{{"var a", ""}, "error(Line: 1): syntax error,missing ';'"},
        MessageCase{{"var a[2] = 5;"}, "error(Line: 1): array must be initialised with '{'"},
        MessageCase{{"func f {}"}, "error(Line: 1): 'f' expect '('"},
        MessageCase{{"func f(a) {}"}, "error(Line: 1): expect ',' a"},
        MessageCase{{"func f(var a", " var b) {}"}, "error(Line: 2): expect ',' var"},
        MessageCase{{"func operator + (var a, var b) {}"},
                    "error(Line: 1): operator overide function only accept one param"},
        MessageCase{{"func operator && (var o) {}"}, "error(Line: 1): invalid overide operator '&&'"},
        MessageCase{{"func f() {", "  {", "}"}, "error: unexpect end  "},
        MessageCase{{"func Main() {", "var x;"}, "error: unexpect end of file"},
        MessageCase{{"func Main()", "", "  x"}, "error(Line: 3): expect '{'"},
        MessageCase{{"5;"}, "error(Line: 1): unexpect input '5'"},
        MessageCase{{";", "\"s\";"}, "error(Line: 2): unexpect input 's'"},
        MessageCase{{"++ x;"}, "error(Line: 1): unexpect input '++'"},
        MessageCase{{"++x;"}, "error(Line: 1): unexpect input '++x'"},
        MessageCase{{"(x);"}, "error(Line: 1): unexpect input '('"},
        MessageCase{{"new x;"}, "error(Line: 1): unexpect input 'new'"},
        MessageCase{{"else {}"}, "error(Line: 1): unexpect input 'else'"},
        MessageCase{{"virtual x;"}, "error(Line: 1): unexpect input 'virtual'"},
        MessageCase{{"__importdll dlldemo;"}, "error(Line: 1): dll file name must be string value"},
        MessageCase{{"__importdllfunction integer __cdecl f(int);"}, "error(Line: 1): invalid type"},
        MessageCase{{"__importdllfunction int __cdecl f(int, intx);"}, "error(Line: 1): invalid type"},
        MessageCase{{"__importdllfunction int __fastcall f(int);"}, "error(Line: 1): invalid call convention"},
        MessageCase{{"__importdllfunction int __cdecl 5(int);"}, "error(Line: 1): invalid dll function name"},
        MessageCase{{"__importdllfunction int __cdecl f int);"}, "error(Line: 1): expect '('"},
        MessageCase{{"__importdllfunction int __cdecl f(int", "int);"}, "error(Line: 2): expect ','"},
        MessageCase{{"#define 5 x"}, "error(Line; 1): invalid define name"},
        MessageCase{{"#define F(a x"}, "error(Line: 1): expect ')'"},
        MessageCase{{"#define F(a) a", "y = F(1;"}, "error(Line: 2): expect ')'"},
        MessageCase{{"#define P __print", "", "P(\"x\");"}, "error(Line: 3): macro params mismatch"},
        MessageCase{{"#define F(a,b) a", "F(1);"}, "error(Line: 2): macro params mismatch"},
        // A body that holds its own name grows the line at every use.
        MessageCase{{"#define i i i", "func Main() { var a = i + i + i; }"}, "error(Line: 2): macro expansion too long"},
        MessageCase{{"#define i x i;i", "func Main() { var a = i + i + i; }"}, "error(Line: 2): macro expansion too long"},
        MessageCase{{"x = \"abc;"}, "expect \""}));

} // namespace
