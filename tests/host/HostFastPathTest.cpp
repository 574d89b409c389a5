// The unguarded common paths of the pop and return-value entry points and of
// CallHost leave exactly what the guarded paths leave: the same results, the
// same bytes in retVal and in the stack cells, the same errors.
#include <climits>
#include <cmath>
#include <cstring>

#include "HostTestSupport.h"
#include "runtime/HostFunction.h"
#include "runtime/HostInterface.h"
#include "runtime/Trace.h"

using namespace hosttest;

namespace {

// A cell whose every field holds a recognisable value.
Value filledCell(uint32_t kind) {
    // Each field gets its own nonzero value, so a byte comparison can tell a field that a write
    // left alone from one that it cleared or overwrote.
    Value v;
    v.kind = kind;
    v.intValue = 0x11111111;
    v.floatValue = 3.25f;
    v.stringIndex = 0x2222;
    v.text = "left over";
    v.chunkIndex = 0x3333;
    v.offset = 0x4444;
    return v;
}

// Compares the whole object, including fields that the kind does not use. Two Int cells with the
// same number still differ here when, say, their leftover text differs.
bool sameBytes(const Value& a, const Value& b) { return std::memcmp(&a, &b, sizeof(Value)) == 0; }

} // namespace

// Two separate states start from the same cells. The exported call runs on one and returnInt or
// returnFloat on the other, then retVal and the pushed cell must match byte for byte.
TEST(HostFastPath, ReturnValuesLeaveTheBytesOfThePlainForm) {
    // Before: what retVal and the cell at the top held.
    const uint32_t kinds[] = {ValueKind::Null, ValueKind::Int, ValueKind::Float, ValueKind::String,
                              ValueKind::DataChunk};
    const int ints[] = {0, -1, INT_MAX, INT_MIN};
    const float floats[] = {0.0f, -2.5f, 1e30f};
    for (uint32_t kind : kinds) {
        SCOPED_TRACE(kind);
        BareState fast;
        BareState plain;
        RuntimeState* f = fast.state();
        RuntimeState* p = plain.state();
        // Fills retVal and the cell that the coming push will write. The top is not put back, so
        // the seven returns per kind climb from cell 0 to cell 6, each onto a freshly filled cell.
        auto reset = [&](RuntimeState* s) {
            s->retVal = filledCell(kind);
            s->stack->cells[s->stack->top] = filledCell(kind);
        };
        for (int i : ints) {
            reset(f);
            reset(p);
            gadry_setReturnValue(f, i);
            returnInt(*p, i);
            EXPECT_TRUE(sameBytes(f->retVal, p->retVal));
            // An assertion, because with different tops at(-1) would compare cells from different
            // positions.
            ASSERT_EQ(f->stack->top, p->stack->top);
            EXPECT_TRUE(sameBytes(f->stack->at(-1), p->stack->at(-1)));
        }
        for (float x : floats) {
            reset(f);
            reset(p);
            gadry_setReturnValue(f, x);
            returnFloat(*p, x);
            EXPECT_TRUE(sameBytes(f->retVal, p->retVal));
            ASSERT_EQ(f->stack->top, p->stack->top);
            EXPECT_TRUE(sameBytes(f->stack->at(-1), p->stack->at(-1)));
        }
    }
}

// Fixes the order of the two effects: retVal is written first and keeps the new value even though
// the push then raises the error.
TEST(HostFastPath, ReturnOntoAFullStackSetsRetValThenFails) {
    BareState bare;
    RuntimeState* s = bare.state();
    s->retVal = Value::makeInt(5);
    // Setting the top to the size makes the stack full without any pushes, as no cell is left to
    // write.
    s->stack->top = s->stack->size;
    // As the plain form: retVal is set, then the push fails.
    EXPECT_EQ(fatalOf([&] { gadry_setReturnValue(s, 6); }), "error: runtime stack out of range!");
    EXPECT_EQ(s->retVal.intValue, 6);
    EXPECT_EQ(fatalOf([&] { gadry_setReturnValue(s, 1.5f); }), "error: runtime stack out of range!");
    EXPECT_EQ(s->retVal.kind, ValueKind::Float);
    EXPECT_EQ(s->stack->top, s->stack->size);
    s->stack->top = 0;
}

// Places each cell by hand, pops it as int and as float, and expects what valueAsInt and
// valueAsFloat give for the same cell. The list covers numbers in range, beyond the int range,
// NaN, and three kinds that are no number.
TEST(HostFastPath, PopsConvertAsThePlainConversions) {
    Value cells[] = {Value::makeInt(-9),          Value::makeFloat(-2.75f),       Value::makeFloat(1e20f),
                     Value::makeFloat(-1e20f),    Value::makeFloat(std::nanf("")), filledCell(ValueKind::Null),
                     filledCell(ValueKind::String), filledCell(ValueKind::DataChunk)};
    BareState bare;
    RuntimeState* s = bare.state();
    for (const Value& v : cells) {
        SCOPED_TRACE(v.kind);
        // Assigned directly rather than pushed, so that the cell carries the leftover fields of v
        // as well.
        s->stack->cells[0] = v;
        s->stack->top = 1;
        EXPECT_EQ(gadry_popValueAsInt(s), valueAsInt(v));
        EXPECT_EQ(s->stack->top, 0);
        // The int pop lowered the top but left the cell's contents, so raising the top again
        // offers the same value to the float pop.
        s->stack->top = 1;
        const float got = gadry_popValueAsFloat(s);
        const float want = valueAsFloat(v);
        // NaN compares unequal to itself, so a NaN on both sides has to be accepted separately.
        EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want)));
    }
    // An empty stack yields cell 0, converted alike, and stays empty.
    for (const Value& v : cells) {
        SCOPED_TRACE(v.kind);
        s->stack->cells[0] = v;
        s->stack->top = 0;
        EXPECT_EQ(gadry_popValueAsInt(s), valueAsInt(v));
        EXPECT_EQ(s->stack->top, 0);
        const float got = gadry_popValueAsFloat(s);
        const float want = valueAsFloat(v);
        EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want)));
        EXPECT_EQ(s->stack->top, 0);
    }
    s->stack->cells[0] = Value::makeInt(4);
    EXPECT_EQ(gadry_popValueAsInt(s), 4);
    EXPECT_EQ(s->stack->top, 0);
    // A state without a stack gets one (the guarded path).
    RuntimeState stackless;
    // A RuntimeState on which makeStack was not called has no stack yet. The pop makes one and
    // reads its cell 0, a Null cell whose int field is 0.
    EXPECT_EQ(gadry_popValueAsInt(&stackless), 0);
    ASSERT_TRUE(stackless.stack != nullptr);
    EXPECT_EQ(gadry_popValueAsFloat(&stackless), 0.0f);
    EXPECT_EQ(gadry_popValueAsString(&stackless), nullptr);
    RuntimeState noStack;
    gadry_setReturnValue(&noStack, 8);
    ASSERT_TRUE(noStack.stack != nullptr);
    EXPECT_EQ(noStack.stack->top, 1);
    EXPECT_EQ(noStack.retVal.intValue, 8);
    // For a null state only the presence of a message is checked, not its wording.
    EXPECT_NE(fatalOf([] { gadry_popValueAsFloat(nullptr); }), "");
    EXPECT_NE(fatalOf([] { gadry_popValueAsString(nullptr); }), "");
    EXPECT_NE(fatalOf([] { gadry_setReturnValue(static_cast<RuntimeState*>(nullptr), 1); }), "");
    EXPECT_NE(fatalOf([] { gadry_setReturnValue(static_cast<RuntimeState*>(nullptr), 1.0f); }), "");
}

namespace {

// One digit per call, in call order; the test clears it before each run.
std::string g_calls;

void GADRY_CDECL secondVersion(RuntimeState* s) {
    g_calls += "2";
    // The argument is popped before the result is pushed, so the result takes over the argument's
    // cell.
    gadry_setReturnValue(s, gadry_popValueAsInt(s) * 10);
}

// Replaces its own registration while it runs; the next call of the same
// instruction reaches the new function.
void GADRY_CDECL firstVersion(RuntimeState* s) {
    g_calls += "1";
    // The entry is replaced before the argument is popped, so the rest of this function runs after
    // its own registration is gone and must still reach the state's stack.
    gadry_registerHostFunc(s, secondVersion, "selfReplacing", "");
    gadry_setReturnValue(s, gadry_popValueAsInt(s) + 1);
}

} // namespace

TEST(HostFastPath, FunctionReplacingItselfWhileItRuns) {
    // r1 counts 0, 1, 2 and is the argument of each call; r2 takes the result and r0 sums the
    // results. One CallHost instruction is thus executed three times.
    const std::string loop =
        "Mov r0,0;\n"
        "Mov r1,0;\n"
        "Lab: top\n"
        "Push r1;\n"
        "CallHost selfReplacing;\n"
        "Pop r2;\n"
        "Add r0,r2;\n"
        "Inc r1;\n"
        "Jl r1,3,top;";
    // Runs the same loop with traces on and off, since both must notice the new registration. The
    // switch outlives the program, so it is set back to true after each run.
    for (bool traces : {true, false}) {
        SCOPED_TRACE(traces);
        setTracesEnabled(traces);
        Program p(mainWith(loop));
        gadry_registerHostFunc(p.state(), firstVersion, "selfReplacing", "");
        g_calls.clear();
        p.run();
        setTracesEnabled(true);
        EXPECT_EQ(g_calls, "122");
        // 0 + 1, then 1 * 10, 2 * 10.
        EXPECT_EQ(p.global(0).intValue, 31);
    }
}

TEST(HostFastPath, NumberPushesLeaveTheBytesOfThePlainPush) {
    const uint32_t kinds[] = {ValueKind::Null, ValueKind::String, ValueKind::DataChunk};
    for (uint32_t kind : kinds) {
        SCOPED_TRACE(kind);
        BareState bare;
        RuntimeState* s = bare.state();
        s->stack->cells[0] = filledCell(kind);
        s->stack->cells[1] = filledCell(kind);
        // The expected cells start with the same leftovers as the stack cells, so fields that
        // copyValue does not touch must come out equal too.
        Value wantInt = filledCell(kind), wantFloat = filledCell(kind);
        copyValue(wantInt, Value::makeInt(-3));
        copyValue(wantFloat, Value::makeFloat(0.25f));
        gadry_pushIntValue(s, -3);
        gadry_pushFloatValue(s, 0.25f);
        EXPECT_EQ(s->stack->top, 2);
        EXPECT_TRUE(sameBytes(s->stack->cells[0], wantInt));
        EXPECT_TRUE(sameBytes(s->stack->cells[1], wantFloat));
        EXPECT_EQ(gadry_getValType(s, 0), GADRY_VAL_INT);
        EXPECT_EQ(gadry_getValType(s, -1), GADRY_VAL_FLOAT);
    }
}

TEST(HostFastPath, PushesAndTypeReadsAtTheEdges) {
    // An idle state: the pushes go above the globals.
    Program p(mainWith("", 2));
    RuntimeState* s = p.state();
    gadry_pushFloatValue(s, 2.0f);
    // The top of an idle state stands at globalCount, so one push moves it to globalCount + 1.
    EXPECT_EQ(s->stack->top, s->globalCount + 1);
    EXPECT_EQ(gadry_popValueAsFloat(s), 2.0f);
    // A full stack: the error, nothing written.
    s->stack->top = s->stack->size;
    // Kept to show that the failed pushes did not write the last cell.
    const Value last = s->stack->cells[s->stack->size - 1];
    EXPECT_EQ(fatalOf([&] { gadry_pushIntValue(s, 1); }), "error: runtime stack out of range!");
    EXPECT_EQ(fatalOf([&] { gadry_pushFloatValue(s, 1.0f); }), "error: runtime stack out of range!");
    EXPECT_EQ(s->stack->top, s->stack->size);
    EXPECT_TRUE(sameBytes(s->stack->cells[s->stack->size - 1], last));
    // Type reads outside the used cells are the error; inside they read.
    s->stack->top = 2;
    // With two used cells the valid positions are 0 and 1 from the bottom, -1 and -2 from the top;
    // 2 and -3 are the first ones outside.
    EXPECT_EQ(fatalOf([&] { gadry_getValType(s, 2); }), "error: runtime stack out of range!");
    EXPECT_EQ(fatalOf([&] { gadry_getValType(s, -3); }), "error: runtime stack out of range!");
    EXPECT_EQ(fatalOf([&] { gadry_getValType(s, -2); }), "");
    s->stack->top = 0;
    // On an empty stack even the nearest positions, -1 and 0, are outside.
    EXPECT_EQ(fatalOf([&] { gadry_getValType(s, -1); }), "error: runtime stack out of range!");
    EXPECT_EQ(fatalOf([&] { gadry_getValType(s, 0); }), "error: runtime stack out of range!");
    EXPECT_NE(fatalOf([] { gadry_getValType(nullptr, 0); }), "");
    EXPECT_NE(fatalOf([] { gadry_pushFloatValue(nullptr, 0.0f); }), "");
    // A state without a stack gets one.
    RuntimeState stackless;
    gadry_pushIntValue(&stackless, 6);
    ASSERT_TRUE(stackless.stack != nullptr);
    EXPECT_EQ(gadry_getValType(&stackless, 0), GADRY_VAL_INT);
    EXPECT_EQ(gadry_popValueAsInt(&stackless), 6);
}
