// Host functions: registration, bound user data, value exchange and return
// values.
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

#include "HostTestSupport.h"
#include "runtime/DataChunk.h"
#include "runtime/HostFunction.h"

using namespace hosttest;

namespace {

// One letter per call, so the text shows both which functions ran and in what order.
std::string g_log;

void GADRY_CDECL logA(RuntimeState*) { g_log += "A"; }
void GADRY_CDECL logB(RuntimeState*) { g_log += "B"; }

} // namespace

// Both programs call the same name, but only one has an entry of its own. "BA" means that own ran
// logB and other still ran the global logA.
TEST(HostRegistration, StateEntryWinsOverGlobalEntryOfTheSameName) {
    gadry_registerGlobalHostFunc(logA, "precedenceFn", "");
    Program own(mainWith("CallHost precedenceFn;"));
    Program other(mainWith("CallHost precedenceFn;"));
    // Added before the run, when the global functions are copied into the state; that copy must
    // not displace the state's own entry.
    gadry_registerHostFunc(own.state(), logB, "precedenceFn", "");
    g_log.clear();
    own.run();
    other.run();
    EXPECT_EQ(g_log, "BA");
}

TEST(HostRegistration, ClassNameMarksObjectResult) {
    gadry_registerGlobalHostFunc(logA, "plainFn", "");
    gadry_registerGlobalHostFunc(logA, "boxFn", "Box");
    auto& table = EngineRegistry::instance().globalHostFunctions;
    // returnsObject follows from the class name: an empty one means a plain result, any other an
    // object of that class.
    EXPECT_FALSE(table.at("plainFn")->returnsObject);
    EXPECT_TRUE(table.at("boxFn")->returnsObject);
    EXPECT_EQ(table.at("boxFn")->returnClass, "Box");
    EXPECT_EQ(table.at("boxFn")->callback, &logA);
    // Registering again replaces the entry.
    auto before = table.at("boxFn");
    gadry_registerGlobalHostFunc(logB, "boxFn", "");
    // Compares the entries themselves, so changing the old entry in place would fail here even if
    // its fields came out right.
    EXPECT_NE(table.at("boxFn"), before);
    EXPECT_FALSE(table.at("boxFn")->returnsObject);
}

// A run that starts from the top copies the global functions into the state, while one that
// resumes after Pause keeps the copy it has. The function is therefore missing in the second run
// and found only after a fresh start.
TEST(HostRegistration, GlobalEntryAddedDuringARunIsSeenFromTheNextRun) {
    Program p(mainWith("Pause;\nCallHost lateFn;"));
    p.run();  // stops after Pause, the host functions already copied
    gadry_registerGlobalHostFunc(logA, "lateFn", "");
    // This run resumes behind the Pause with the old copy. The error ends the program, so the next
    // run begins at the top again.
    EXPECT_EQ(p.runForError(), "runtime error: can't find the host func 'lateFn',forget registered?");
    g_log.clear();
    p.run();  // from the start: copied now; stops at the Pause again
    p.run();
    EXPECT_EQ(g_log, "A");
}

// Unlike a global entry, one registered on the state needs no copying, so the run that resumes
// after the Pause finds it.
TEST(HostRegistration, PerStateEntryAddedDuringARunIsSeenAtOnce) {
    Program p(mainWith("Pause;\nCallHost stateLateFn;"));
    p.run();
    gadry_registerHostFunc(p.state(), logB, "stateLateFn", "");
    g_log.clear();
    p.run();
    EXPECT_EQ(g_log, "B");
}

TEST(HostRegistration, UnregisteredNameIsFatal) {
    Program p(mainWith("CallHost neverRegistered;"));
    EXPECT_EQ(p.runForError(), "runtime error: can't find the host func 'neverRegistered',forget registered?");
    // The fatal error must also leave the state stopped, not merely report the message.
    EXPECT_FALSE(p->running);
}

namespace {

// Receives two pointers per call of popsBound, the topmost first.
std::vector<void*> g_popped;
int g_argument = 0;
int g_kindOnTop = 0;

// Expects two bound user data above one int argument. The kind is read first, because the pops
// that follow remove the cell it looks at.
void GADRY_CDECL popsBound(RuntimeState* s) {
    g_kindOnTop = gadry_getValType(s, -1);
    g_popped.push_back(gadry_popValueAsUserData(s));
    g_popped.push_back(gadry_popValueAsUserData(s));
    g_argument = gadry_popValueAsInt(s);
}

} // namespace

TEST(HostUserData, BoundUserDataArePushedInOrderAndPoppedLastFirst) {
    // The list of added user data belongs to the engine and not to a program, so anything an
    // earlier test left waiting would otherwise be bound to boundFn too.
    gadry_clearAddedUserData();
    // Positions are checked relative to base, so the test does not depend on how many user data
    // were added before it.
    int base = gadry_getLastUserDataIndex();
    void* first = gadry_addUserData(4);
    void* second = gadry_addUserData(0);
    EXPECT_EQ(gadry_getLastUserDataIndex(), base + 2);
    EXPECT_EQ(gadry_getUserData(base + 1), first);
    EXPECT_EQ(gadry_getUserData(base + 2), second);
    EXPECT_EQ(EngineRegistry::instance().userData.back()->size, CellBytes);  // 0 counts as 56
    gadry_registerGlobalHostFunc(popsBound, "boundFn", "");
    // Clearing ends the binding for later registrations only: boundFn keeps its two positions and
    // unboundFn gets none.
    gadry_clearAddedUserData();
    gadry_registerGlobalHostFunc(popsBound, "unboundFn", "");
    auto& table = EngineRegistry::instance().globalHostFunctions;
    // An entry stores positions in the engine's list, in the order the user data were added, not
    // the pointers.
    EXPECT_EQ(table.at("boundFn")->boundUserData, (std::vector<int32_t>{base + 1, base + 2}));
    EXPECT_TRUE(table.at("unboundFn")->boundUserData.empty());

    g_popped.clear();
    // At the call the stack holds 77, first, second from the bottom up, so the function pops
    // second, then first, then its argument 77.
    Program p(mainWith("Push 77;\nCallHost boundFn;"));
    p.run();
    EXPECT_EQ(g_kindOnTop, GADRY_VAL_USERDATA);
    ASSERT_EQ(g_popped.size(), 2u);
    EXPECT_EQ(g_popped[0], second);
    EXPECT_EQ(g_popped[1], first);
    EXPECT_EQ(g_argument, 77);
}

// Takes the first position past the end and two negative ones, down to INT_MIN; each must give
// null without raising an error.
TEST(HostUserData, PositionOutsideTheListGivesNull) {
    int last = gadry_getLastUserDataIndex();
    EXPECT_EQ(gadry_getUserData(last + 1), nullptr);
    EXPECT_EQ(gadry_getUserData(-1), nullptr);
    EXPECT_EQ(gadry_getUserData(INT_MIN), nullptr);
}

// Negative positions count down from the top and others up from the bottom, so with four cells -4
// and 0 name the same one. The top must still be 4 after the reads.
TEST(HostValues, GetValTypeReadsWithoutPopping) {
    BareState bare;
    RuntimeState* s = bare.state();
    int x = 0;
    gadry_pushIntValue(s, 1);
    gadry_pushFloatValue(s, 2.0f);
    gadry_pushString(s, "three");
    gadry_pushData(s, &x);
    EXPECT_EQ(gadry_getValType(s, -1), GADRY_VAL_DATACHUNK);
    EXPECT_EQ(gadry_getValType(s, -2), GADRY_VAL_STRING);
    EXPECT_EQ(gadry_getValType(s, -3), GADRY_VAL_FLOAT);
    EXPECT_EQ(gadry_getValType(s, -4), GADRY_VAL_INT);
    EXPECT_EQ(gadry_getValType(s, 0), GADRY_VAL_INT);
    EXPECT_EQ(gadry_getValType(s, 3), GADRY_VAL_DATACHUNK);
    EXPECT_EQ(s->stack->top, 4);
    // Four cells allow -4 to 3; 4 and -5 are the nearest positions outside.
    for (int bad : {4, -5, 100}) {
        EXPECT_EQ(fatalOf([&] { gadry_getValType(s, bad); }), "error: runtime stack out of range!") << bad;
    }
}

namespace {

// What a host function saw of the four cells on top, the topmost first.
std::vector<int> g_kindsSeen;
// The starting values differ from the expected 0 and null, so the checks cannot pass unless the
// function really ran.
int g_nullAsInt = -1;
const char* g_nullAsString = "unset";

// Needs at least four cells on the stack, as a read below the bottom is an error. It reads all
// four kinds but pops only the upper two.
void GADRY_CDECL readsFourKinds(RuntimeState* s) {
    g_kindsSeen.clear();
    for (int i = -1; i >= -4; --i) g_kindsSeen.push_back(gadry_getValType(s, i));
    g_nullAsInt = gadry_popValueAsInt(s);
    g_nullAsString = gadry_popValueAsString(s);
}

} // namespace

TEST(HostValues, EveryKindOfCellReadsAsItsValueType) {
    // The payload is set but the kind stays Null, which shows that the type read goes by the kind
    // alone.
    Value info;  // a return-information cell: Null with a payload
    info.intValue = 12;
    info.text = "caller";
    info.offset = 40;
    const struct {
        Value cell;
        GadryValType type;
    } cases[] = {
        {Value::makeInt(-4), GADRY_VAL_INT},
        {Value::makeFloat(0.5f), GADRY_VAL_FLOAT},
        {Value::makeString(0), GADRY_VAL_STRING},
        {Value::makeChunkRef(3), GADRY_VAL_DATACHUNK},
        {Value::makeUserData(2), GADRY_VAL_USERDATA},
        {Value(), GADRY_VAL_NULL},
        {info, GADRY_VAL_NULL},
    };
    BareState bare;
    RuntimeState* s = bare.state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Stored directly, because the string, chunk and user data numbers in the table need not
        // exist in this bare state. The reads look at the kind and do not follow the number.
        s->stack->cells[s->stack->top++] = c.cell;
        EXPECT_EQ(gadry_getValType(s, -1), c.type);
        EXPECT_EQ(gadry_getValType(s, s->stack->top - 1), c.type);
    }
    // All of them at once, read from the bottom: each keeps its own.
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(gadry_getValType(s, static_cast<int>(i)), cases[i].type);

    // A script's never-assigned global reaches a host function as Null.
    gadry_registerGlobalHostFunc(readsFourKinds, "readsFourKinds", "");
    // From the top down the cells are the unassigned r0, 3, 1.5 and "s", the order in which
    // g_kindsSeen lists them. The two pops then take r0 as an int and 3 as a string.
    Program p(mainWith("Push \"s\";\nPush 1.5;\nPush 3;\nPush r0;\nCallHost readsFourKinds;"));
    p.run();
    EXPECT_EQ(g_kindsSeen, (std::vector<int>{GADRY_VAL_NULL, GADRY_VAL_INT, GADRY_VAL_FLOAT, GADRY_VAL_STRING}));
    EXPECT_EQ(g_nullAsInt, 0);
    EXPECT_EQ(g_nullAsString, nullptr);  // the Int 3 is no string
}

// Checks that unused cells look like default ones, both in a stack no run has touched and above
// the reach of a finished run.
TEST(HostValues, CellsAboveTheTopAreNullCellsToTheEndOfTheStack) {
    // A fresh stack from its top, and one after a run from above the cells
    // the run wrote (the temporaries, two globals, two pushes).
    Program fresh(mainWith("", 2));
    Program ran(mainWith("Push 5;\nPush 6;\nPop r0;\nPop r1;", 2));
    ran.run();
    // Seven temporaries, two globals and two pushes make 11 cells; 32 leaves room above them for
    // what the run itself puts on the stack.
    const int32_t runReach = 32;
    for (Program* p : {&fresh, &ran}) {
        RuntimeStack& stack = *(*p)->stack;
        const int32_t from = p == &fresh ? stack.top : runReach;
        // A type read refuses positions at or above the top, so the top is raised to the size to
        // bring every cell into reach.
        stack.top = stack.size;
        const Value plain;
        for (int32_t i = from; i < stack.size; ++i) {
            ASSERT_EQ(gadry_getValType(p->state(), i), GADRY_VAL_NULL) << i;
            // The type read sees only the kind; the byte comparison also catches a leftover
            // payload in a Null cell.
            ASSERT_EQ(std::memcmp(&stack.cells[i], &plain, sizeof(Value)), 0) << i;
        }
        // The four pops take the four highest cells in turn, and each must give the empty value of
        // its type.
        EXPECT_EQ(gadry_popValueAsInt(p->state()), 0);
        EXPECT_EQ(gadry_popValueAsFloat(p->state()), 0.0f);
        EXPECT_EQ(gadry_popValueAsString(p->state()), nullptr);
        EXPECT_EQ(gadry_popValueAsUserData(p->state()), nullptr);
    }
}

TEST(HostValues, PopConversions) {
    BareState bare;
    RuntimeState* s = bare.state();
    int host = 0;
    // Int and Float convert into each other; every other kind yields the
    // field as it stands.
    gadry_pushFloatValue(s, -2.75f);
    // The fraction is cut off towards zero: -2.75 gives -2, where rounding down would give -3.
    EXPECT_EQ(gadry_popValueAsInt(s), -2);
    gadry_pushFloatValue(s, 2.75f);
    EXPECT_EQ(gadry_popValueAsInt(s), 2);
    gadry_pushIntValue(s, -7);
    EXPECT_EQ(gadry_popValueAsFloat(s), -7.0f);
    gadry_pushFloatValue(s, 1.5f);
    EXPECT_EQ(gadry_popValueAsFloat(s), 1.5f);
    gadry_pushIntValue(s, 12);
    EXPECT_EQ(gadry_popValueAsInt(s), 12);
    // Far outside the int range and NaN: the nearest end and 0.
    gadry_pushFloatValue(s, 1e20f);
    EXPECT_EQ(gadry_popValueAsInt(s), INT_MAX);
    gadry_pushFloatValue(s, -1e20f);
    EXPECT_EQ(gadry_popValueAsInt(s), INT_MIN);
    gadry_pushFloatValue(s, std::nanf(""));
    EXPECT_EQ(gadry_popValueAsInt(s), 0);

    // A String cell keeps the int field of what the cell held before.
    gadry_pushIntValue(s, 5);
    gadry_popValueAsInt(s);
    gadry_pushString(s, "text");
    EXPECT_EQ(gadry_popValueAsInt(s), 5);

    gadry_pushString(s, "abc");
    EXPECT_STREQ(gadry_popValueAsString(s), "abc");
    gadry_pushIntValue(s, 3);
    // A cell of the wrong kind gives null and no error, but it is still consumed.
    EXPECT_EQ(gadry_popValueAsString(s), nullptr);
    EXPECT_EQ(s->stack->top, 0);  // the Int was still removed

    gadry_pushData(s, &host);
    EXPECT_EQ(gadry_popValueAsUserData(s), &host);
    gadry_pushString(s, "abc");
    EXPECT_EQ(gadry_popValueAsUserData(s), nullptr);
    gadry_pushIntValue(s, 1);
    EXPECT_EQ(gadry_popValueAsUserData(s), nullptr);

    // Popping an empty stack yields cell 0 and is no error.
    EXPECT_EQ(fatalOf([&] { gadry_popValueAsInt(s); }), "");
    EXPECT_EQ(s->stack->top, 0);
}

// Equal texts share one string index. After two pushes of "same" the table grows by exactly one
// entry for "other".
TEST(HostValues, PushedStringsAreInterned) {
    BareState bare;
    RuntimeState* s = bare.state();
    gadry_pushString(s, "same");
    gadry_pushString(s, "same");
    EXPECT_EQ(s->stack->at(-1).stringIndex, s->stack->at(-2).stringIndex);
    int before = s->strings.size();
    gadry_pushString(s, "other");
    EXPECT_EQ(s->strings.size(), before + 1);
}

TEST(HostValues, PushingOntoAFullStackIsFatal) {
    BareState bare;
    RuntimeState* s = bare.state();
    s->stack->top = s->stack->size;
    // Pushing data normally needs a chunk for the pointer, so the count taken here shows whether a
    // failed push leaves one behind.
    int chunks = s->chunks.count();
    int x = 0;
    EXPECT_EQ(fatalOf([&] { gadry_pushIntValue(s, 1); }), "error: runtime stack out of range!");
    EXPECT_EQ(fatalOf([&] { gadry_pushData(s, &x); }), "error: runtime stack out of range!");
    EXPECT_EQ(s->chunks.count(), chunks);
    EXPECT_EQ(fatalOf([&] { gadry_setReturnValue(s, 3); }), "error: runtime stack out of range!");
    s->stack->top = 0;
}

// Each form writes its result twice, to retVal for the getters and to a new cell on the stack. The
// pops between the calls remove the pushed cell but leave retVal alone.
TEST(HostReturn, NumberAndStringFormsSetRetValAndPushIt) {
    BareState bare;
    RuntimeState* s = bare.state();
    gadry_setReturnValue(s, 41);
    EXPECT_EQ(s->retVal.kind, ValueKind::Int);
    EXPECT_EQ(gadry_getReturnValueAsInt(s), 41);
    EXPECT_EQ(gadry_popValueAsInt(s), 41);
    gadry_setReturnValue(s, 0.5f);
    EXPECT_EQ(gadry_getReturnValueAsFloat(s), 0.5f);
    EXPECT_EQ(gadry_getValType(s, -1), GADRY_VAL_FLOAT);
    gadry_popValueAsFloat(s);
    gadry_setReturnValue(s, "result");
    gadry_setReturnValue(s, "result");
    EXPECT_STREQ(gadry_getReturnValueAsString(s), "result");
    EXPECT_EQ(s->stack->at(-1).stringIndex, s->stack->at(-2).stringIndex);
    // Both string results are still on the stack, as the getter reads retVal and pops nothing.
    EXPECT_EQ(s->stack->top, 2);
    // The getters do not convert: the int field stays as it was.
    gadry_setReturnValue(s, 7);
    gadry_setReturnValue(s, 2.5f);
    // A converting getter would give 2 here; the 7 is what the previous int return left in retVal.
    EXPECT_EQ(gadry_getReturnValueAsInt(s), 7);
}

namespace {

// A plain block of ints, so it can be copied by its bytes and compared field by field.
struct Point {
    int x, y, z;
};
Point g_point{1, 2, 3};
Point g_hostOwned{7, 8, 9};

// With a class name and a size the engine makes its own copy of g_point, which it later frees.
void GADRY_CDECL returnsCopy(RuntimeState* s) { gadry_setReturnValue(s, &g_point, "Point", sizeof(Point)); }
// The class name "Null" makes the engine keep the given pointer itself, so g_hostOwned stays the
// host's.
void GADRY_CDECL returnsHostPointer(RuntimeState* s) { gadry_setReturnValue(s, &g_hostOwned, "Null", 0); }

} // namespace

TEST(HostReturn, CopiedObjectIsFreedByCollectionAndItsSlotReused) {
    gadry_registerGlobalHostFunc(returnsCopy, "returnsCopy", "Point");
    // The object is dropped again (r0 overwritten), so the collection at the
    // end of the run frees it.
    Program p(mainWith("CallHost returnsCopy;\nPop r0;\nPush 0;\nPop r0;"));
    RuntimeState* s = p.state();
    s->maxMemory = 100000;
    p.run();
    // With exactly one chunk, slot 0 must be the one that held the returned object; the checks
    // below rely on that.
    ASSERT_EQ(s->chunks.count(), 1);  // the program declares none
    int slot = 0;
    DataChunk& c = s->chunks.get(slot);
    // Collection releases the memory but keeps the entry in the list with its name and size,
    // marked as reusable, so the chunk numbers of other objects do not shift.
    EXPECT_TRUE(c.reusable);
    EXPECT_EQ(c.name, "Point");
    EXPECT_EQ(c.size, sizeof(Point));
    EXPECT_FALSE(c.hasMemory());
    EXPECT_FALSE(c.allocated);
    EXPECT_EQ(s->usedMemory, 0u);
    int chunksAfterFirstRun = s->chunks.count();

    // The copy holds the bytes and counts in usedMemory.
    gadry_setReturnValue(s, &g_point, "Point", sizeof(Point));
    EXPECT_EQ(s->retVal.chunkIndex, slot);  // the reusable slot is taken again
    EXPECT_EQ(s->chunks.count(), chunksAfterFirstRun);
    auto* copy = static_cast<Point*>(gadry_getReturnValueAsUserData(s));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &g_point);
    // Gives each field its own decimal digit: 1 + 2 * 10 + 3 * 100 = 321, so swapped or missing
    // fields would change the number.
    EXPECT_EQ(copy->x + copy->y * 10 + copy->z * 100, 321);
    EXPECT_EQ(s->usedMemory, sizeof(Point));
    // A second object while the first lives gets a new slot.
    gadry_setReturnValue(s, &g_point, "Point", sizeof(Point));
    // Slots count from 0, so the old count of 1 is the number of the newly added slot. The first
    // copy is still in use and may not be overwritten.
    EXPECT_EQ(s->retVal.chunkIndex, chunksAfterFirstRun);
    EXPECT_EQ(s->usedMemory, 2 * sizeof(Point));
}

// The counterpart of the test above: here r0 is not overwritten, so the collection at the end of
// the run must spare the object.
TEST(HostReturn, CopiedObjectStillReferencedKeepsItsMemory) {
    gadry_registerGlobalHostFunc(returnsCopy, "returnsCopy", "Point");
    Program p(mainWith("CallHost returnsCopy;\nPop r0;"));
    p->maxMemory = 100000;
    p.run();
    // r0 still refers to it after the run, and no host function ran for it
    // (there is none named "Point").
    ASSERT_EQ(p.global(0).kind, ValueKind::DataChunk);
    DataChunk& c = p->chunks.get(p.global(0).chunkIndex);
    ASSERT_TRUE(c.hasMemory());
    EXPECT_EQ(static_cast<Point*>(c.data)->y, 2);
    // The counter reads 0 after the run although the object still has its memory, so it does not
    // tell what globals keep alive.
    EXPECT_EQ(p->usedMemory, 0u);
}

TEST(HostReturn, NullClassKeepsTheHostPointer) {
    gadry_registerGlobalHostFunc(returnsHostPointer, "returnsHostPointer", "");
    Program p(mainWith("CallHost returnsHostPointer;\nPop r0;"));
    RuntimeState* s = p.state();
    p.run();
    ASSERT_EQ(p.global(0).kind, ValueKind::DataChunk);
    DataChunk& c = s->chunks.get(p.global(0).chunkIndex);
    EXPECT_EQ(c.data, &g_hostOwned);  // never freed (the sanitizer build would notice)
    // The size passed in was 0, but the chunk records HostPointerSize for a pointer it merely
    // keeps.
    EXPECT_EQ(c.size, HostPointerSize);
    EXPECT_TRUE(c.callsFreeFunction);
    // Together with usedMemory at 0 below, this marks the memory as not allocated by the engine.
    // The host must keep the object alive as long as a script can reach it.
    EXPECT_FALSE(c.allocated);
    // The same call outside a run, to show that the getter hands back the original address and not
    // that of a copy.
    gadry_setReturnValue(s, &g_hostOwned, "Null", 0);
    EXPECT_EQ(gadry_getReturnValueAsUserData(s), &g_hostOwned);
    EXPECT_EQ(g_hostOwned.x, 7);
    EXPECT_EQ(s->usedMemory, 0u);
}

TEST(HostReturn, ResultOfAHostFunctionReachesTheScript) {
    // A lambda without captures converts to a plain function pointer, so it can serve as the
    // callback. It replaces the 21 on the stack by 42, which Pop r0 then stores.
    gadry_registerGlobalHostFunc([](RuntimeState* s) { gadry_setReturnValue(s, gadry_popValueAsInt(s) * 2); },
                                 "twice", "");
    Program p(mainWith("Push 21;\nCallHost twice;\nPop r0;"));
    p.run();
    EXPECT_EQ(p.global(0).kind, ValueKind::Int);
    EXPECT_EQ(p.global(0).intValue, 42);
}

// The entry points must turn a null state into a fatal message before using it; the wording is
// left open.
TEST(HostApi, NullStateIsFatal) {
    EXPECT_NE(fatalOf([] { gadry_pushIntValue(nullptr, 1); }), "");
    EXPECT_NE(fatalOf([] { gadry_popValueAsInt(nullptr); }), "");
    EXPECT_NE(fatalOf([] { gadry_registerHostFunc(nullptr, logA, "x", ""); }), "");
}

TEST(HostValues, PushesOnAnIdleStateGoAboveTheGlobals) {
    Program p(mainWith("", 2));
    RuntimeState* s = p.state();
    // A known value in r0 shows whether the push or the pop disturbs a global.
    p.global(0) = Value::makeInt(5);
    gadry_pushIntValue(s, 9);
    EXPECT_EQ(s->stack->top, s->globalCount + 1);
    EXPECT_EQ(p.global(0).intValue, 5);
    EXPECT_EQ(gadry_popValueAsInt(s), 9);
}
