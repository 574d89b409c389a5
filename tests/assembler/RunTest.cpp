// Whole programs assembled from text and run through gadry_execute.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "assembler/Assembler.h"
#include "assembler/Link.h"
#include "gadryScript.h"
#include "runtime/RuntimeState.h"
#include "TestSupport.h"

using namespace GADRY_SCRIPT;

namespace {

// Links text after the seven temporaries and runs it.
std::unique_ptr<RuntimeState> run(const std::string& text) {
    // The temporaries occupy cells 0 to 6, so the first global a test declares is cell 7 and the
    // next ones follow from there, an array taking one cell per element.
    testcommon::LinkedState l = testcommon::linkState(testcommon::SevenTemporaries + text);
    EXPECT_EQ(l.error, "") << text;
    if (l.error.empty()) gadry_execute(l.state.get());
    // The move is needed: a member of a local object is not moved implicitly, and a unique_ptr
    // cannot be copied.
    return std::move(l.state);
}

// Global cell k after the run (the globals keep their contents).
const Value& global(RuntimeState& s, int k) { return s.stack->cells[k]; }

} // namespace

TEST(Run, CountingLoop) {
    // The loop adds 1 to 10, which makes 55, and leaves when Jg sees i at 11, before another
    // addition.
    auto s = run(
        "Var sum;\nVar i;\n"
        "Func Main\n{\n"
        "    Mov sum,0;\n    Mov i,1;\n"
        "Lab: Loop\n"
        "    Jg i,10,Done;\n    Add sum,i;\n    Inc i;\n    Jmp Loop;\n"
        "Lab: Done\n"
        "    Ret 0;\n}\n");
    EXPECT_EQ(global(*s, 7).kind, ValueKind::Int);
    EXPECT_EQ(global(*s, 7).intValue, 55);
    EXPECT_EQ(global(*s, 8).intValue, 11);
    EXPECT_FALSE(s->running);
}

// Programs whose result is the integer in their first global r.
struct ResultCase {
    // Becomes part of the test name, so it must be unique among the rows and use only letters,
    // digits and underscores.
    const char* name;
    const char* text;
    int32_t r;
};

class RunResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(RunResult, LeavesItInTheFirstGlobal) {
    auto s = run(GetParam().text);
    EXPECT_EQ(global(*s, 7).intValue, GetParam().r);
}

// In minus the value pushed first arrives in the first parameter, so a is 10 and b is 3. In fact,
// t1 is a global that the inner call overwrites, so the result is fetched from RetVal afterwards
// and multiplied by n, which belongs to the current call.
INSTANTIATE_TEST_SUITE_P(
    Run, RunResult,
    ::testing::Values(
        ResultCase{"CallsWithParametersInOrder",
                   "Var r;\n"
                   "Func minus\n{\n    Param a;\n    Param b;\n    Var d;\n"
                   "    Mov d,a;\n    Sub d,b;\n    Mov t1,d;\n    Ret t1;\n}\n"
                   "Func Main\n{\n"
                   "    Push 10;\n    Push 3;\n    Call minus;\n    Mov r,RetVal;\n    Ret 0;\n}\n",
                   7},
        ResultCase{"Recursion",
                   "Var r;\n"
                   "Func fact\n{\n    Param n;\n"
                   "    Jg n,1,Rec;\n    Ret 1;\n"
                   "Lab: Rec\n"
                   "    Mov t1,n;\n    Dec t1;\n    Push t1;\n    Call fact;\n    Mov t1,RetVal;\n    Mul t1,n;\n    Ret t1;\n}\n"
                   "Func Main\n{\n    Push 6;\n    Call fact;\n    Mov r,RetVal;\n    Ret 0;\n}\n",
                   720}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

TEST(Run, LocalsArraysAndFloats) {
    // The cells are r 7, f 8, g 9 to 11 and i 12. Filling with squares gives 0, 1, 4, so r is 4 +
    // 1, f is 1.5 * 5, and cell 11 holds g[2].
    auto s = run(
        "Var r;\nVar f;\nVar g[3];\nVar i;\n"
        "Func Main\n{\n    Var a[3];\n"
        "    Mov i,0;\n"
        "Lab: Fill\n"
        "    Mov a[i],i;\n    Mul a[i],i;\n    Mov g[i],a[i];\n    Inc i;\n    Jl i,3,Fill;\n"
        "    Mov r,a[2];\n    Add r,g[1];\n"
        "    Mov f,1.5;\n    Mul f,r;\n"
        "    Ret 0;\n}\n");
    EXPECT_EQ(global(*s, 7).intValue, 5);  // 4 + 1
    EXPECT_EQ(global(*s, 8).kind, ValueKind::Float);
    EXPECT_FLOAT_EQ(global(*s, 8).floatValue, 7.5f);
    EXPECT_EQ(global(*s, 11).intValue, 4);
}

TEST(Run, ChunksMadeByNewData) {
    // The chunk is written through CurDataIndex and read back through index 0, so both must name
    // the same one: 10 + 32 = 42. Index -1 yields the chunk itself as a value, and h can then
    // stand in the parentheses to read cell 2 again.
    auto s = run(
        "NewData[3] 56,0,Null;\n"
        "Var h;\nVar r;\nVar q;\n"
        "Func Main\n{\n"
        "    New 0;\n"
        "    Mov DataChunk(CurDataIndex)[0],10;\n"
        "    Mov DataChunk(0)[2],32;\n"
        "    Mov r,DataChunk(0)[0];\n    Add r,DataChunk(0)[2];\n"
        "    Push DataChunk(0)[-1];\n    Pop h;\n"
        "    Mov q,DataChunk(h)[2];\n"
        "    Ret 0;\n}\n");
    EXPECT_EQ(global(*s, 8).intValue, 42);
    EXPECT_EQ(global(*s, 9).intValue, 32);
    EXPECT_EQ(global(*s, 7).kind, ValueKind::DataChunk);
    EXPECT_EQ(global(*s, 7).chunkIndex, 0);
}

TEST(Run, StringsComparedAndJoined) {
    // r turns 1 only if Jne finds the joined text equal to the literal, so the comparison must go
    // by content.
    auto s = run(
        "Var r;\nVar j;\n"
        "Func Main\n{\n    Mov r,0;\n    Mov j,\"ab\";\n    Mov t1,\"c\";\n    Add j,t1;\n"
        "    Jne j,\"abc\",Skip;\n    Mov r,1;\n"
        "Lab: Skip\n    Ret 0;\n}\n");
    EXPECT_EQ(global(*s, 7).intValue, 1);
    EXPECT_EQ(global(*s, 8).kind, ValueKind::String);
    EXPECT_EQ(s->strings[global(*s, 8).stringIndex], "abc");
}

TEST(Run, PauseResumesAfterItself) {
    auto state = run("Var r;\nFunc Main\n{\n    Mov r,1;\n    Pause;\n    Mov r,2;\n    Ret 0;\n}\n");
    // Still running after the first call is what tells a pause from a finished program; r is 1
    // because the second Mov has not been reached.
    EXPECT_TRUE(state->running);
    EXPECT_EQ(state->stack->cells[7].intValue, 1);
    // The second call continues behind the Pause: starting over would stop at it again with r at
    // 1.
    gadry_execute(state.get());
    EXPECT_FALSE(state->running);
    EXPECT_EQ(state->stack->cells[7].intValue, 2);
}
