// The code of member access, member calls, overrides and object creation,
// statement by statement.
#include <gtest/gtest.h>

#include <sstream>

#include "ClassTestSupport.h"

using namespace classtest;

namespace {

// The listings contain slot numbers that follow from these declarations. In Out, k is 0, inner 1
// to 2, arr 3 to 6, s 7, names 8 to 9 and items 10 to 18, three Items of 3 slots, which makes 19
// in total. Inserting or reordering a member shifts the numbers expected below.
const std::vector<std::string> Classes = {
    "class Pt { var x; var y; var z; };",
    "class In { var v; var w; func sum() { return v + w; } func operator + (var o) { return v; } };",
    "class Out { var k; var inner = In; var arr[4]; var s = String; var names = String[2];",
    "  var items = Item[3]; func getInner() { return inner; } func me() { return this; }",
    "  func bump() { k += 1; return k; } func twice() { bump(); return bump(); } };",
};

// The lines that `statement` compiles to inside Main, after objects p (Pt),
// o (Out) and i (In) have been made.
std::string codeOf(const std::string& statement) {
    // Item has to come before the shared classes because Out embeds Item[3].
    std::vector<std::string> source = {"class Item { var k; var arr[2]; };"};
    source.insert(source.end(), Classes.begin(), Classes.end());
    // The call of marker compiles to a line found nowhere else, which shows where the setup code
    // ends and the code of the statement begins. j serves as an index not known at compile time.
    source.push_back("func Main() { var p = new Pt(); var o = new Out(); var i = new In(); var j = 0; marker();");
    source.push_back(statement);
    source.push_back("}");
    Compiled c = compile(source);
    // Returning the message makes a statement that fails to compile show its reason in the
    // comparison, not just an empty listing.
    if (!c.error.empty()) return c.error;
    std::ostringstream out;
    bool in = false;
    // Lines before Main belong to other functions and are skipped, so a "Ret 0;" among them cannot
    // end the search early.
    bool inMain = false;
    for (const std::string& line : c.lines) {
        if (line == "Func Main") inMain = true;
        if (!inMain) continue;
        // Main closes with this line when it has no return of its own. A tested statement that
        // compiled to the same line would be cut off here.
        if (line == "    Ret 0;") break;
        // rfind with position 0 tests only the start of the line, so this removes one level of
        // indentation and keeps unindented lines whole.
        if (in) out << line.substr(line.rfind("    ", 0) == 0 ? 4 : 0) << "\n";
        // Set after the output step, so that the marker line itself stays out of the result.
        if (line == "    CallHost marker;") in = true;
    }
    return out.str();
}

// The expected code has no indentation and ends each line with "\n", the last one included, to
// match what codeOf builds.
struct CodeCase {
    const char* name;
    const char* statement;
    const char* code;
};

// In these listings g_Global_Op_Val3 receives the slot inside the object and g_Global_Op_Val2 the
// value just popped. A store first copies the slot to g_Global_Op_Val7, because reading a member
// on the right side would overwrite g_Global_Op_Val3. An index of -1 stands for the whole object.
class ClassCode : public testing::TestWithParam<CodeCase> {};

TEST_P(ClassCode, Lines) { EXPECT_EQ(codeOf(GetParam().statement), GetParam().code); }

// In o.items[2].arr[1] the object index is scaled by the Item size, 2 * 3 = 6, and kept in
// g_Global_Op_Val6; arr of the first Item is at 10 + 1 = 11, so the slot read is 11 + 1 + 6 = 18.
// In o.names[1][j] the first index moves to g_Global_Op_Val4 because evaluating j reuses
// g_Global_Op_Val2. A method receives the object and a start slot, so o.inner.sum() pushes o and
// 1. New values go to slots 0 and 1 while the reference pushed before them waits on the stack for
// the assignment.
INSTANTIATE_TEST_SUITE_P(
    Statements, ClassCode,
    testing::Values(
        CodeCase{"MemberRead", "__print(p.y);",
                 "Mov g_Global_Op_Val6,0;\nMov g_Global_Op_Val3,1;\nPush DataChunk(p)[g_Global_Op_Val3];\n"
                 "CallHost __print;\n"},
        CodeCase{"WholeObject", "__print(p);",
                 "Mov g_Global_Op_Val6,0;\nMov g_Global_Op_Val3,-1;\nPush DataChunk(p)[g_Global_Op_Val3];\n"
                 "CallHost __print;\n"},
        CodeCase{"MemberStore", "p.y = 5;",
                 "Mov g_Global_Op_Val6,0;\nMov g_Global_Op_Val3,1;\nMov g_Global_Op_Val7,g_Global_Op_Val3;\n"
                 "Push 5;\nPop g_Global_Op_Val2;\nMov DataChunk(p)[g_Global_Op_Val7],g_Global_Op_Val2;\n"},
        CodeCase{"NestedMember", "__print(o.inner.w);",
                 "Mov g_Global_Op_Val6,0;\nMov g_Global_Op_Val3,2;\nPush DataChunk(o)[g_Global_Op_Val3];\n"
                 "CallHost __print;\n"},
        CodeCase{"MemberArray", "__print(o.arr[j]);",
                 "Mov g_Global_Op_Val6,0;\nPush j;\nPop g_Global_Op_Val2;\nMov g_Global_Op_Val3,3;\n"
                 "Add g_Global_Op_Val3,g_Global_Op_Val2;\nPush DataChunk(o)[g_Global_Op_Val3];\nCallHost __print;\n"},
        CodeCase{"StringCharacter", "__print(o.s[2]);",
                 "Mov g_Global_Op_Val6,0;\nPush 2;\nPop g_Global_Op_Val2;\nMov g_Global_Op_Val3,7;\n"
                 "PushChar DataChunk(o)[g_Global_Op_Val3],g_Global_Op_Val2;\nCallHost __print;\n"},
        CodeCase{"StringArrayCharacter", "__print(o.names[1][j]);",
                 "Mov g_Global_Op_Val6,0;\nPush 1;\nPop g_Global_Op_Val2;\nMov g_Global_Op_Val4,g_Global_Op_Val2;\n"
                 "Push j;\nPop g_Global_Op_Val2;\nMov g_Global_Op_Val3,8;\nAdd g_Global_Op_Val3,g_Global_Op_Val4;\n"
                 "PushChar DataChunk(o)[g_Global_Op_Val3],g_Global_Op_Val2;\nCallHost __print;\n"},
        CodeCase{"ArrayInObjectArrayMember", "__print(o.items[2].arr[1]);",
                 "Mov g_Global_Op_Val6,0;\nPush 2;\nPop g_Global_Op_Val2;\nMul g_Global_Op_Val2,3;\n"
                 "Add g_Global_Op_Val2,g_Global_Op_Val6;\nMov g_Global_Op_Val6,g_Global_Op_Val2;\nPush 1;\n"
                 "Pop g_Global_Op_Val2;\nMov g_Global_Op_Val3,11;\nAdd g_Global_Op_Val3,g_Global_Op_Val2;\n"
                 "Add g_Global_Op_Val3,g_Global_Op_Val6;\nPush DataChunk(o)[g_Global_Op_Val3];\nCallHost __print;\n"},
        CodeCase{"MethodOfMemberObject", "__print(o.inner.sum());",
                 "Mov g_Global_Op_Val6,0;\nPush o;\nPush 1;\nCall In_sumVar;\nPush RetVal;\nCallHost __print;\n"},
        CodeCase{"OverrideCall", "var r = i + i;",
                 "Var r;\nMov g_Global_Op_Val6,0;\nMov g_Global_Op_Val3,-1;\nPush DataChunk(i)[g_Global_Op_Val3];\n"
                 "Pop g_Global_Op_Val1;\nMov g_Global_Op_Val6,0;\nPush i;\nPush 0;\nMov g_Global_Op_Val6,0;\n"
                 "Mov g_Global_Op_Val3,-1;\nPush DataChunk(i)[g_Global_Op_Val3];\nCall In_Overide_AddIn;\n"
                 "Push RetVal;\nPop g_Global_Op_Val2;\nMov r,g_Global_Op_Val2;\n"},
        CodeCase{"NewWithValues", "p = new Pt(1, 2);",
                 "Mov g_Global_Op_Val6,0;\nMov g_Global_Op_Val3,-1;\nMov g_Global_Op_Val7,g_Global_Op_Val3;\n"
                 "Mov pMain,0;\nNewData 168,3,Null;\nNew 3;\nPush DataChunk(CurDataIndex)[-1];\nPush 1;\n"
                 "Pop DataChunk(CurDataIndex)[0];\nPush 2;\nPop DataChunk(CurDataIndex)[1];\nPop g_Global_Op_Val2;\n"
                 "Mov p,g_Global_Op_Val2;\n"},
        CodeCase{"NewArray", "var q = new [3] Pt();",
                 "Var q;\nNewData[3] 168,3,Null;\nNew 3;\nPush DataChunk(CurDataIndex)[-1];\nPop g_Global_Op_Val2;\n"
                 "Mov q,g_Global_Op_Val2;\n"}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// Methods address members relative to thisOffset, so the same code serves an object of its own and
// one embedded in another. getInner copies In, which starts at slot 1 of Out: slots thisOffset + 1
// and + 2 go to 0 and 1 of the new chunk. The first NewData number grows with the slots, 112 for
// the 2 of In and 1064 for the 19 of Out, 56 for each.
TEST(ClassCodeInMethods, ThisAndReturnedObjects) {
    std::vector<std::string> source = {"class Item { var k; var arr[2]; };"};
    source.insert(source.end(), Classes.begin(), Classes.end());
    source.push_back("func Main() { var o = new Out(); var a = o.getInner(); var b = o.me(); var c = o.twice(); }");
    Compiled c = compile(source);
    // Without a successful compile the searches below would fail without showing the reason.
    ASSERT_EQ(c.error, "");
    // A member object is returned as a copy in a chunk of its own.
    EXPECT_EQ(functionText(c, "Out_getInnerVar"),
              "Func Out_getInnerVar\n{\n    Param this;\n    Param thisOffset;\n    Mov g_Global_Op_Val6,0;\n"
              "    Mov g_Global_Op_Val3,thisOffset;\n    Add g_Global_Op_Val3,1;\n    NewData 112,1,Null;\n"
              "    New 1;\n    Mov DataChunk(CurDataIndex)[0],DataChunk(this)[g_Global_Op_Val3];\n"
              "    Add g_Global_Op_Val3,1;\n    Mov DataChunk(CurDataIndex)[1],DataChunk(this)[g_Global_Op_Val3];\n"
              "    Push DataChunk(CurDataIndex)[-1];\n    Pop g_Global_Op_Val2;\n    Ret g_Global_Op_Val2;\n}\n");
    // "this" copied from its own start.
    EXPECT_NE(functionText(c, "Out_meVar").find("    Mov g_Global_Op_Val3,thisOffset;\n    NewData 1064,2,Null;\n"),
              std::string::npos);
    // A method called inside a method works on the same object, from thisOffset.
    EXPECT_NE(functionText(c, "Out_twiceVar")
                  .find("    Push this;\n    Mov g_Global_Op_Val3,thisOffset;\n    Push g_Global_Op_Val3;\n"
                        "    Call Out_bumpVar;\n"),
              std::string::npos);
    // Implicit members start at thisOffset.
    EXPECT_NE(functionText(c, "Out_bumpVar")
                  .find("    Mov g_Global_Op_Val3,thisOffset;\n    Add g_Global_Op_Val3,0;\n"
                        "    Mov g_Global_Op_Val7,g_Global_Op_Val3;\n"),
              std::string::npos);
}

} // namespace
