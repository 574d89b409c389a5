// Calls and returns with their frames, recursion, pause, exit, host-requested
// calls, reference maps across calls, collection at the end of a run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assembler/Instructions.h"
#include "runtime/Run.h"
#include "TestProgram.h"

namespace GADRY_SCRIPT {
namespace {

// Programs assembled instruction by instruction run on a RuntimeState, and the cells, frame
// pointer and function records they leave are checked. TestProgram takes functions in order and
// finish() yields the state, which gadry_doExecute steps, gadry_execute runs on, and runFunction
// enters at a named function. Frames start at cell G, right above the globals. A var operand of
// zero or more names a cell from the bottom of the stack, a negative one counts down from the
// frame pointer. Results go to cells 8 and 9 because a Call clears the temporary cells at the very
// bottom.
constexpr int G = 10;  // globals; 8 and 9 are free for results

// Gives the cell itself, not a copy, so tests can also plant values before a run. The index is
// absolute and unchecked, so it must lie within the program's stack.
Value& cell(RuntimeState& s, int i) { return s.stack->cells[i]; }

// Stops right after the Call to look at the new frame, then lets the program finish to see that f
// read its parameters from the right cells.
TEST(Calls, ParametersLieBelowTheFramePointerInOrder) {
    TestProgram p(G);
    p.beginFunction("Main", 0, 0);
    p.emit("Push", rec::lit(1));
    p.emit("Push", rec::lit(2));
    const int call = p.emit("Call", rec::name("f"));
    p.emit("Mov", rec::var(8) + rec::retval());
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    FunctionInfo& f = p.beginFunction("f", 2, 1);
    // With the frame pointer at G + 4, var(-2) is cell G + 2, the first argument (1), and var(-3)
    // is cell G + 1, the second (2); var(-1) would be the return information. The 1 stored in cell
    // 8 here is later replaced by the sum when Main copies RetVal.
    p.emit("Mov", rec::var(8) + rec::var(-2));
    p.emit("Mov", rec::var(9) + rec::var(-3));
    p.emit("Mov", rec::var(0) + rec::var(-2));
    p.emit("Add", rec::var(0) + rec::var(-3));
    p.emit("Ret", rec::var(0));
    p.endFunction();
    RuntimeState& s = p.finish();

    // A slice of 0 executes one instruction, so this runs both Pushes and the Call, and f has not
    // started when the frame is examined.
    for (int i = 0; i <= call; ++i) EXPECT_TRUE(gadry_doExecute(&s, 0));
    // Frame: one local at G, the arguments reversed above it, the return
    // information, then the frame pointer.
    EXPECT_EQ(f.frameBase, G);
    EXPECT_EQ(f.frameTop, G + 4);
    EXPECT_EQ(s.framePointer, G + 4);
    EXPECT_EQ(cell(s, G + 1).intValue, 2);
    EXPECT_EQ(cell(s, G + 2).intValue, 1);
    const Value& info = cell(s, G + 3);
    EXPECT_EQ(info.kind, ValueKind::Null);
    // The return address is the instruction after the Call, here the Mov that fetches RetVal.
    EXPECT_EQ(info.intValue, call + 1);
    EXPECT_STREQ(info.text, "Main");
    EXPECT_EQ(info.offset, G);
    EXPECT_EQ(s.currentFunction, &f);

    gadry_execute(&s);
    EXPECT_EQ(cell(s, 9).intValue, 2);
    EXPECT_EQ(cell(s, 8).intValue, 3);  // the sum, through RetVal
    EXPECT_FALSE(s.running);
}

// The arguments move above the locals, last pushed lowest, by the copy rule
// (each cell keeps the fields its new value's kind leaves alone), for every
// relation of parameter and local counts: in place, apart and overlapping;
// and for every mix of integer and float arguments (bit k of floats: the k-th
// is a float), so that pairs of one kind and of two come in every order.
TEST(Calls, ArgumentsMoveAboveTheLocalsForEveryFrameShape) {
    // Parameter counts 0 to 5 give 1 + 2 + 4 + 8 + 16 + 32 = 63 argument mixes, and with 7 local
    // counts that makes 441 programs. The largest frame has its return information at G + 11, well
    // inside the 20 cells compared.
    for (int params = 0; params <= 5; ++params)
        for (int locals = 0; locals <= 6; ++locals)
            for (int floats = 0; floats < (1 << params); ++floats) {
                SCOPED_TRACE("params " + std::to_string(params) + ", locals " + std::to_string(locals) + ", floats " +
                             std::to_string(floats));
                TestProgram p(G);
                p.beginFunction("Main", 0, 0);
                for (int k = 0; k < params; ++k)
                    p.emit("Push", (floats >> k) & 1 ? rec::litf(0.5f + k) : rec::lit(100 + k));
                const int call = p.emit("Call", rec::name("f"));
                p.emit("Ret", rec::lit(0));
                p.endFunction();
                FunctionInfo& f = p.beginFunction("f", params, locals);
                p.emit("Ret", rec::lit(0));
                p.endFunction();
                RuntimeState& s = p.finish();
                // Marks in every field, so that a field written or kept wrongly shows.
                for (int i = G; i < G + 20; ++i) {
                    Value& c = cell(s, i);
                    c.kind = ValueKind::String;
                    c.intValue = 1000 + i;
                    c.floatValue = 2000.0f + static_cast<float>(i);
                    c.stringIndex = 3000 + i;
                    c.chunkIndex = 4000 + i;
                    c.offset = 5000 + i;
                }
                for (int i = 0; i < call; ++i) EXPECT_TRUE(gadry_doExecute(&s, 0));
                // Taken after the Pushes and before the Call, so the expected cells can be worked
                // out from the arguments where they were pushed.
                std::vector<Value> before(s.stack->cells, s.stack->cells + G + 20);
                EXPECT_TRUE(gadry_doExecute(&s, 0));  // the Call

                std::vector<Value> want = before;
                // Reads from the untouched snapshot, so overlapping source and target cells cannot
                // spoil the expectation. With 3 parameters and 2 locals the pushed 100, 101, 102
                // lie in G to G + 2; they must end as 102 in G + 2, 101 in G + 3 and 100 in G + 4,
                // which puts the first argument at var(-2).
                for (int k = 0; k < params; ++k) copyValue(want[G + locals + k], before[G + params - 1 - k]);
                // Only the kind becomes Null; the other fields of locals and temporaries must keep
                // their old contents, and the field-by-field comparison below holds the Call to
                // that.
                for (int i = 0; i < locals; ++i) want[G + i].kind = ValueKind::Null;
                for (int i = 0; i < TemporaryCells; ++i) want[i].kind = ValueKind::Null;
                const int info = G + locals + params;
                want[info].kind = ValueKind::Null;
                want[info].intValue = call + 1;
                want[info].offset = G;
                // The return information also carries the id of the calling function, besides the
                // return address and the cell G.
                want[info].stringIndex = s.functions.at("Main")->id;
                for (int i = 0; i < G + 20; ++i) {
                    const Value& a = s.stack->cells[i];
                    const Value& b = want[i];
                    // The expected cell was not given a text, so the caller's name is compared by
                    // content here, while the other cells must still hold the very same pointer.
                    if (i == info) {
                        EXPECT_STREQ(a.text, "Main");
                    } else {
                        EXPECT_EQ(a.text, b.text) << "cell " << i;
                    }
                    EXPECT_EQ(a.kind, b.kind) << "cell " << i;
                    EXPECT_EQ(a.intValue, b.intValue) << "cell " << i;
                    EXPECT_EQ(a.floatValue, b.floatValue) << "cell " << i;
                    EXPECT_EQ(a.stringIndex, b.stringIndex) << "cell " << i;
                    EXPECT_EQ(a.chunkIndex, b.chunkIndex) << "cell " << i;
                    EXPECT_EQ(a.offset, b.offset) << "cell " << i;
                }
                EXPECT_EQ(s.stack->top, info + 1);
                EXPECT_EQ(s.framePointer, info + 1);
                EXPECT_EQ(f.frameBase, G);
                EXPECT_EQ(f.frameTop, info + 1);
                gadry_execute(&s);
                EXPECT_FALSE(s.running);
            }
}

// Each level keeps its own argument in var(-2) and its own local in var(-3), so a frame
// overwritten by a deeper call would give a wrong product.
TEST(Calls, RecursionComputesAFactorial) {
    TestProgram p(G);
    p.beginFunction("Main", 0, 0);
    p.emit("Push", rec::lit(6));
    p.emit("Call", rec::name("fact"));
    p.emit("Mov", rec::var(8) + rec::retval());
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    // The index of fact's first instruction, needed because jump labels are absolute: e is the Jg,
    // e + 1 the Ret of 1, and e + 2 the start of the recursive branch.
    const int e = p.next();
    p.beginFunction("fact", 1, 1);
    // Jumps to the recursive part when the argument is greater than 1. An argument of 1 falls
    // through and returns 1, which ends the recursion.
    p.emit("Jg", rec::var(-2) + rec::lit(1) + rec::label(e + 2));
    p.emit("Ret", rec::lit(1));
    p.emit("Mov", rec::var(-3) + rec::var(-2));
    p.emit("Dec", rec::var(-3));
    p.emit("Push", rec::var(-3));
    p.emit("Call", rec::name("fact"));
    // For the outermost call the local held 5 and now receives fact(5) = 120; multiplied by the
    // argument 6 it gives 720.
    p.emit("Mov", rec::var(-3) + rec::retval());
    p.emit("Mul", rec::var(-3) + rec::var(-2));
    p.emit("Mov", rec::var(7) + rec::var(-3));
    p.emit("Ret", rec::var(7));
    p.endFunction();
    RuntimeState& s = p.finish();
    gadry_execute(&s);
    EXPECT_EQ(cell(s, 8).intValue, 720);
    EXPECT_EQ(s.callDepth, 0);
}

// The return has to find its information through the frame and not through the stack top, because
// two pushed values still lie above f's frame when Ret runs.
TEST(Calls, ALeftoverValueDoesNotDisturbTheReturn) {
    TestProgram p(G);
    p.beginFunction("Main", 0, 2);
    p.emit("Call", rec::name("f"));
    const int after = p.emit("Mov", rec::var(8) + rec::retval());
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    p.beginFunction("f", 0, 1);
    p.emit("Push", rec::lit(99));  // a call statement's unused value
    p.emit("Push", rec::lit(98));
    p.emit("Ret", rec::lit(7));
    p.endFunction();
    RuntimeState& s = p.finish();
    // Four steps: the Call, the two Pushes and f's Ret.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(gadry_doExecute(&s, 0));
    EXPECT_EQ(s.ip, after);
    EXPECT_EQ(s.stack->top, G + 2);  // cut back to Main's frame
    EXPECT_EQ(s.framePointer, G + 2);
    EXPECT_EQ(s.retVal.intValue, 7);
    gadry_execute(&s);
    EXPECT_EQ(cell(s, 8).intValue, 7);
}

// Copies a temporary and a local into globals inside f before anything there has written to them,
// so a value that survived the Call would show up as an Int.
TEST(Calls, CallResetsTemporariesAndLocals) {
    TestProgram p(G);
    p.beginFunction("Main", 0, 0);
    p.emit("Mov", rec::var(3) + rec::lit(5));
    p.emit("Push", rec::lit(1));
    p.emit("Call", rec::name("f"));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    p.beginFunction("f", 1, 2);
    p.emit("Mov", rec::var(8) + rec::var(3));
    // One parameter and two locals put the frame pointer at G + 4, so var(-4) is cell G. Main's
    // Push placed the argument 1 in that cell; the Call must first move it to G + 2 and then clear
    // the cell for the local.
    p.emit("Mov", rec::var(9) + rec::var(-4));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    RuntimeState& s = p.finish();
    cell(s, G) = Value::makeInt(77);  // where f's locals will lie
    gadry_execute(&s);
    EXPECT_EQ(cell(s, 8).kind, ValueKind::Null);
    EXPECT_EQ(cell(s, 9).kind, ValueKind::Null);
}

TEST(Calls, FewerGlobalsThanTemporariesKeepTheFrame) {
    // With two globals, Main's frame starts at cell 2 and the pushed argument lands there, where
    // it also stays, as f has no locals. Clearing the full number of temporary cells would wipe
    // it, so the reset must stop at the globals.
    TestProgram p(2);
    p.beginFunction("Main", 0, 0);
    p.emit("Mov", rec::var(0) + rec::lit(4));
    p.emit("Push", rec::lit(1));
    p.emit("Call", rec::name("f"));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    p.beginFunction("f", 1, 0);
    p.emit("Mov", rec::var(1) + rec::var(-2));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    RuntimeState& s = p.finish();
    gadry_execute(&s);
    // Both globals count as temporaries; the argument, in cell 2 below the
    // seventh cell, reaches f.
    EXPECT_EQ(cell(s, 0).kind, ValueKind::Null);
    EXPECT_EQ(cell(s, 1).kind, ValueKind::Int);
    EXPECT_EQ(cell(s, 1).intValue, 1);
}

// Binding resolves every Call to the record the functions table holds under
// its name, or to null, for small tables and for tables large enough to be
// bound through an index: names that share prefixes, differ in the last
// character or only in length, the empty name, and names not in the table.
TEST(Calls, BindingFindsTheRecordTheTableHoldsUnderTheName) {
    for (int count : {1, 15, 16, 17, 200}) {
        SCOPED_TRACE(count);
        TestProgram p(G);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.push_back(i % 3 == 0 ? "f" + std::to_string(i) : "fn_" + std::string(i % 7 + 1, 'x') + std::to_string(i));
        // The existing names come first, so a position below names.size() means that the function
        // must be found, and any later position that it must not.
        std::vector<std::string> called = names;
        for (const char* missing : {"", "f", "fn_", "f0x", "F0", "Main2", "fn_x1 ", "a_name_long_enough_to_leave_small_storage"})
            called.push_back(missing);
        called.push_back(names.back() + "0");
        // Drops the last character: with 16 functions the last name is f15, and f1 is not in the
        // table because index 1 gives fn_xx1.
        called.push_back(names.back().substr(0, names.back().size() - 1));
        p.beginFunction("Main", 0, 0);
        // Holds the instruction index of each Call, in the same order as called, so that both
        // lists can be walked together.
        std::vector<int32_t> calls;
        for (const std::string& n : called) calls.push_back(p.emit("Call", rec::name(n.c_str())));
        p.emit("Ret", rec::lit(0));
        p.endFunction();
        for (const std::string& n : names) {
            p.beginFunction(n.c_str(), 0, 0);
            p.emit("Ret", rec::lit(0));
            p.endFunction();
        }
        RuntimeState& s = p.finish();
        for (size_t k = 0; k < called.size(); ++k) {
            const auto* call = dynamic_cast<const CallInstruction*>(s.code[calls[k]].get());
            ASSERT_NE(call, nullptr);
            auto it = s.functions.find(called[k]);
            FunctionInfo* expected = it != s.functions.end() ? it->second.get() : nullptr;
            EXPECT_TRUE(call->bound);
            EXPECT_EQ(call->target, expected) << "'" << called[k] << "'";
            // Guards the test data itself: a name meant to be missing that happened to be in the
            // table would fail here.
            EXPECT_EQ(expected != nullptr, k < names.size()) << "'" << called[k] << "'";
        }
        // Bound again after the table changes, a removed function is not found.
        s.functions.erase(names.front());
        // A Call keeps a plain pointer to its target, so the code must be bound again after a
        // function leaves the table.
        s.bindCode();
        EXPECT_EQ(dynamic_cast<const CallInstruction*>(s.code[calls[0]].get())->target, nullptr);
    }
}

// An unknown name does not stop the program from being built; the error comes when the Call
// executes. After each failure the state must be idle, with an empty stack and no host call
// pending (callReturnIp of -1), so that it can be used again.
TEST(Calls, UnknownFunctionAndOverflowAreFatalAndLeaveTheStateIdle) {
    TestProgram p(G, 40);
    p.beginFunction("Main", 0, 0);
    p.emit("Call", rec::name("nope"));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    p.beginFunction("big", 0, 100);
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    RuntimeState& s = p.finish();
    EXPECT_EQ(fatalOf([&] { runToEnd(s); }), "runtime error: function 'nope' not found");
    EXPECT_FALSE(s.running);
    EXPECT_EQ(s.stack->top, 0);
    EXPECT_EQ(s.callReturnIp, -1);

    std::string message;
    // A handler that simply returns lets the failing step come back to its caller, which makes the
    // false result observable.
    gadry_setErrorHandler([](const char*) {});
    EXPECT_FALSE(gadry_doExecute(&s, 0));  // the error path returns false
    gadry_setErrorHandler(nullptr);
    EXPECT_FALSE(s.running);

    // 100 locals above 10 globals do not fit the small stack this program was given.
    EXPECT_EQ(fatalOf([&] { runFunction(s, "big"); }), "error: runtime stack out of range!");
    EXPECT_EQ(s.callReturnIp, -1);
    EXPECT_EQ(s.stack->top, 0);
}

// A paused state stays running and keeps its ip on the instruction after the Pause, so the next
// call goes on from there; only after Main's Ret does a call start from the top again.
TEST(Calls, PauseReturnsAndTheNextRunContinues) {
    TestProgram p(G);
    p.beginFunction("Main", 0, 0);
    p.emit("Inc", rec::var(8));
    p.emit("Pause");
    p.emit("Inc", rec::var(8));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    RuntimeState& s = p.finish();
    gadry_execute(&s);
    EXPECT_TRUE(s.running);
    EXPECT_EQ(cell(s, 8).intValue, 1);
    EXPECT_EQ(s.ip, 2);
    gadry_execute(&s);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(cell(s, 8).intValue, 2);
    // A slice stops at the pause too.
    EXPECT_TRUE(gadry_doExecute(&s, 1000));
    EXPECT_EQ(s.ip, 2);
    EXPECT_FALSE(gadry_doExecute(&s, 1000));
    EXPECT_EQ(cell(s, 8).intValue, 4);
}

// Main calls f and f calls g, which exits. An Inc follows the Exit and each of the Calls, so cell
// 8 or 9 would show that execution had gone on in any of the three functions.
TestProgram exitProgram() {
    TestProgram p(G);
    p.beginFunction("Main", 0, 1);
    p.emit("Call", rec::name("f"));
    p.emit("Inc", rec::var(8));
    p.emit("Ret", rec::lit(5));
    p.endFunction();
    p.beginFunction("f", 0, 0);
    p.emit("Call", rec::name("g"));
    p.emit("Inc", rec::var(8));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    p.beginFunction("g", 0, 3);
    p.emit("Exit");
    p.emit("Inc", rec::var(9));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    return p;
}

// Checks the exit twice, through a full run and through single steps on a second, fresh program,
// as both ways must leave the same idle state.
TEST(Calls, ExitInANestedFunctionEndsTheRun) {
    TestProgram p = exitProgram();
    RuntimeState& s = p.finish();
    gadry_execute(&s);
    EXPECT_FALSE(s.running);
    EXPECT_EQ(cell(s, 8).kind, ValueKind::Null);
    EXPECT_EQ(cell(s, 9).kind, ValueKind::Null);
    EXPECT_EQ(s.retVal.intValue, 5);  // Main's final Ret ran
    EXPECT_EQ(s.stack->top, 0);

    TestProgram q = exitProgram();
    RuntimeState& t = q.finish();
    int slices = 0;
    while (gadry_doExecute(&t, 0)) ++slices;
    EXPECT_EQ(slices, 2);  // Call, Call, then Exit ends the run
    EXPECT_FALSE(t.running);
    EXPECT_EQ(t.stack->top, 0);
    EXPECT_EQ(cell(t, 8).kind, ValueKind::Null);
}

// Functions for calls made by the host. In spite of its name addVar_Var subtracts, which makes a
// swapped argument order visible, and it counts its calls in cell 9.
TestProgram addProgram() {
    TestProgram p(G);
    p.beginFunction("Main", 0, 0);
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    p.beginFunction("addVar_Var", 2, 0);
    p.emit("Mov", rec::var(0) + rec::var(-2));
    p.emit("Sub", rec::var(0) + rec::var(-3));
    p.emit("Inc", rec::var(9));
    p.emit("Ret", rec::var(0));
    p.endFunction();
    p.beginFunction("quit", 0, 0);
    p.emit("Exit");
    p.emit("Inc", rec::var(9));
    p.emit("Ret", rec::lit(1));
    p.endFunction();
    return p;
}

TEST(HostCalls, RunFunctionOnAnIdleStateKeepsTheGlobals) {
    TestProgram p = addProgram();
    RuntimeState& s = p.finish();
    cell(s, 8) = Value::makeInt(123);
    prepareRun(s);
    // Raises the stack top above the globals first, so that the arguments pushed next do not land
    // on them.
    ensureGlobalsBelow(s);
    s.stack->push(Value::makeInt(10));
    s.stack->push(Value::makeInt(4));
    runFunction(s, "addVar_Var");
    EXPECT_EQ(s.retVal.kind, ValueKind::Int);
    EXPECT_EQ(s.retVal.intValue, 6);  // first argument minus second
    EXPECT_EQ(cell(s, 8).intValue, 123);
    EXPECT_EQ(s.stack->top, 0);
    EXPECT_EQ(s.callReturnIp, -1);
    EXPECT_FALSE(s.running);

    // Arguments pushed over the globals are moved above them.
    s.stack->push(Value::makeInt(1));
    s.stack->push(Value::makeInt(2));
    runFunction(s, "addVar_Var");
    EXPECT_EQ(s.retVal.intValue, -1);
    EXPECT_EQ(cell(s, 9).intValue, 2);
}

// An Exit inside a host call ends only that call. The request must be cleared with it, or it would
// carry over into the next run.
TEST(HostCalls, ExitAbandonsTheCall) {
    TestProgram p = addProgram();
    RuntimeState& s = p.finish();
    prepareRun(s);
    runFunction(s, "quit");
    EXPECT_EQ(cell(s, 9).kind, ValueKind::Null);
    EXPECT_EQ(s.callReturnIp, -1);
    EXPECT_EQ(s.stack->top, 0);
    EXPECT_FALSE(s.exitRequested);
    gadry_execute(&s);  // the state still runs normally
    EXPECT_FALSE(s.running);
}

// References are counted per function: a local's belongs to f and a global's to Main. After f
// returns, only the one held through cell 8 remains.
TEST(RefMaps, AReturnReleasesTheFunctionsReferences) {
    TestProgram p(G);
    DataChunk& c = p.declareChunk(0, 1, 56, "Null");
    p.beginFunction("Main", 0, 0);
    p.emit("New", rec::lit(0));
    p.emit("Call", rec::name("f"));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    FunctionInfo& f = p.beginFunction("f", 0, 1);
    p.emit("Mov", rec::var(-2) + rec::chunk(0, rec::lit(-1)));
    p.emit("Mov", rec::var(8) + rec::var(-2));  // a global keeps one
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    RuntimeState& s = p.finish();
    // Five steps: New, Call, the two Movs and f's Ret, leaving Main's own Ret for the check
    // further down.
    for (int i = 0; i < 5; ++i) gadry_doExecute(&s, 0);
    EXPECT_EQ(f.refMap.count(&c), 0);
    EXPECT_EQ(s.mainFunction->refMap.count(&c), 1);
    EXPECT_EQ(c.refCount, 1);  // the local's reference went with f
    EXPECT_TRUE(s.freeQueue.empty());
    EXPECT_EQ(s.usedMemory, 56u);
    EXPECT_FALSE(gadry_doExecute(&s, 0));
    // Main's end queues every chunk; the referenced one is not freed but no
    // longer counts.
    EXPECT_TRUE(c.hasMemory());
    EXPECT_FALSE(c.allocated);
    EXPECT_EQ(s.usedMemory, 0u);
}

// The chunk takes 20 * 56 = 1120 bytes, enough to pass the threshold, so dropping the last
// reference frees it within the same step and not only at the end of Main.
TEST(RefMaps, CollectionRunsWhenMemoryExceedsTheThreshold) {
    TestProgram p(G);
    DataChunk& c = p.declareChunk(0, 20, 56, "Null");  // 1120 bytes
    p.beginFunction("Main", 0, 0);
    p.emit("New", rec::lit(0));
    p.emit("Mov", rec::var(8) + rec::chunk(0, rec::lit(-1)));
    // Overwriting the global drops the only reference, taking the count from 1 to 0.
    p.emit("Mov", rec::var(8) + rec::lit(0));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    RuntimeState& s = p.finish();
    EXPECT_TRUE(gadry_doExecute(&s, 0));
    EXPECT_EQ(s.usedMemory, 1120u);
    EXPECT_TRUE(gadry_doExecute(&s, 0));
    EXPECT_EQ(c.refCount, 1);
    EXPECT_TRUE(gadry_doExecute(&s, 0));  // released and collected at once
    EXPECT_FALSE(c.hasMemory());
    EXPECT_EQ(s.usedMemory, 0u);
    EXPECT_FALSE(gadry_doExecute(&s, 0));
}

} // namespace
} // namespace GADRY_SCRIPT
