// Free functions called by the collector, through CallHost.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/HostFunction.h"
#include "runtime/Run.h"
#include "TestProgram.h"

namespace GADRY_SCRIPT {
namespace {

// freeIt gets nothing but the runtime state, so it reports through these two vectors. They outlive
// a test, so a test that reads them clears them first.
std::vector<int32_t> g_freed;
std::vector<bool> g_hadMemory;

void GADRY_CDECL freeIt(RuntimeState* s) {
    // Popping takes the chunk reference off the stack. Left there, it would make the final check
    // of top being 0 fail.
    const Value v = s->stack->pop();
    // -100 marks an argument that is no chunk reference. It cannot be mistaken for the expected
    // indices 0 and 2.
    g_freed.push_back(v.kind == ValueKind::DataChunk ? v.chunkIndex : -100);
    // Sampled during the call, because once the run is over the three chunks have lost their
    // memory and the order could not be told.
    g_hadMemory.push_back(s->chunks.get(v.chunkIndex).hasMemory());
}

void addHostFunction(RuntimeState& s, const char* name, GadryHostFunction fn) {
    auto h = std::make_shared<HostFunction>();
    h->callback = fn;
    s.hostFunctions[name] = h;
    s.hostFunctionsChanged();
}

TEST(FreeFunctions, CalledBeforeMemoryIsFreedAtTheEndOfARun) {
    g_freed.clear();
    g_hadMemory.clear();
    TestProgram p(8);
    DataChunk& raw = p.declareChunk(0, 1, 100, "freeIt");  // raw memory
    DataChunk& cells = p.declareChunk(1, 2, 56, "Null");   // no free function
    DataChunk& named = p.declareChunk(2, 1, 56, "freeIt");
    p.beginFunction("Main", 0, 0);
    p.emit("New", rec::lit(0));
    p.emit("New", rec::lit(1));
    p.emit("New", rec::lit(2));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    RuntimeState& s = p.finish();
    addHostFunction(s, "freeIt", freeIt);
    EXPECT_TRUE(raw.callsFreeFunction);
    gadry_execute(&s);
    // Chunk 1 names "Null" and so is missing here; the other two arrive in index order.
    EXPECT_EQ(g_freed, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(g_hadMemory, (std::vector<bool>{true, true}));
    EXPECT_FALSE(raw.hasMemory());
    EXPECT_FALSE(cells.hasMemory());
    EXPECT_FALSE(named.hasMemory());
    EXPECT_EQ(s.usedMemory, 0u);
    EXPECT_EQ(s.stack->top, 0);
}

TEST(FreeFunctions, AMissingFreeFunctionIsTheCallHostError) {
    TestProgram p(8);
    p.declareChunk(0, 1, 56, "gone");
    p.beginFunction("Main", 0, 0);
    p.emit("New", rec::lit(0));
    p.emit("Ret", rec::lit(0));
    p.endFunction();
    RuntimeState& s = p.finish();
    EXPECT_EQ(fatalOf([&] { runToEnd(s); }), "runtime error: can't find the host func 'gone',forget registered?");
    EXPECT_FALSE(s.running);
    // The error must also leave the collector's flag down and the shared CallHost instruction
    // without records.
    EXPECT_FALSE(s.collecting);
    EXPECT_EQ(s.callHostInstruction->operandCount(), 0);
}

} // namespace
} // namespace GADRY_SCRIPT
