// Run loops, Main, pause, exit, time slices, repeated runs, destruction.
#include <gtest/gtest.h>

#include "runtime/EngineRegistry.h"
#include "runtime/Run.h"
#include "TestProgram.h"

namespace GADRY_SCRIPT {
namespace {

// Main: g8 += 1 (a global beyond the temporaries) then Ret 0.
TestProgram counterProgram() {
    // The argument 9 leaves room for index 8, the cell that Inc steps and that the tests read back
    // through stack->cells[8].
    TestProgram p(9);
    p.beginFunction("Main", 0, 1);
    p.emit("Inc", rec::var(8));
    // No test looks at this local. It makes Main three instructions long, which
    // BudgetZeroRunsOneInstructionPerCall counts on.
    p.emit("Mov", rec::var(-1) + rec::lit(3));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    return p;
}

TEST(RunLoop, RunsMainToItsEndAndEmptiesTheStack) {
    TestProgram p = counterProgram();
    RuntimeState& s = p.finish();
    gadry_execute(&s);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.stack->top, 0);
    EXPECT_EQ(s.stack->cells[8].kind, ValueKind::Int);
    EXPECT_EQ(s.stack->cells[8].intValue, 1);
    EXPECT_EQ(s.retVal.kind, ValueKind::Int);
    EXPECT_EQ(s.retVal.intValue, 0);
}

TEST(RunLoop, GlobalsKeepTheirValuesAcrossRuns) {
    TestProgram p = counterProgram();
    RuntimeState& s = p.finish();
    gadry_execute(&s);
    gadry_execute(&s);
    // The third run goes in single steps: the first call does the Inc and reports more to do, the
    // loop does the rest. One Inc for each of three runs gives 3.
    EXPECT_TRUE(gadry_doExecute(&s, 0));
    while (gadry_doExecute(&s, 0)) {
    }
    EXPECT_EQ(s.stack->cells[8].intValue, 3);
}

TEST(RunLoop, BudgetZeroRunsOneInstructionPerCall) {
    TestProgram p = counterProgram();
    RuntimeState& s = p.finish();
    EXPECT_TRUE(gadry_doExecute(&s, 0));
    EXPECT_EQ(s.ip, 1);
    EXPECT_TRUE(gadry_doExecute(&s, 0));
    EXPECT_EQ(s.ip, 2);
    // The third call executes Ret, so it returns false at once; no further call is needed to
    // notice the end.
    EXPECT_FALSE(gadry_doExecute(&s, 0));
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.stack->top, 0);
}

TEST(RunLoop, EmptyMainFinishesAtOnce) {
    TestProgram p(0);
    p.beginFunction("Main", 0, 0);
    p.endFunction();
    RuntimeState& s = p.finish();
    EXPECT_FALSE(gadry_doExecute(&s, 100));
    EXPECT_FALSE(s.running);
    // A finished state can be run again, even when Main has no instructions.
    gadry_execute(&s);
    EXPECT_EQ(s.stack->top, 0);
}

TEST(RunLoop, MissingMainIsFatal) {
    TestProgram p(0);
    RuntimeState& s = p.finish();
    EXPECT_EQ(fatalOf([&] { runToEnd(s); }), "runtime error: main function not found");
    EXPECT_FALSE(s.running);
}

TEST(RunLoop, DestroyingAStateTwiceIsFatal) {
    RuntimeState* s = EngineRegistry::instance().createState();
    EXPECT_TRUE(EngineRegistry::instance().isRegistered(s));
    EXPECT_EQ(fatalOf([&] { gadry_destroyRuntimeState(s); }), "");
    EXPECT_FALSE(EngineRegistry::instance().isRegistered(s));
    // The first destroy took the state out of the registry, so this call finds no entry for the
    // pointer and reports that.
    EXPECT_EQ(fatalOf([&] { gadry_destroyRuntimeState(s); }),
              "error: can't find this runtimestate object,you can't create it outside");
}

} // namespace
} // namespace GADRY_SCRIPT
