// One state run 100000 times keeps the size it had after the first thousand
// runs: run-time strings and chunk slots that no live value reaches are
// reclaimed, while everything live keeps what it designates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../bench/memory_curve/MemoryWorkload.h"
#include "runtime/RuntimeState.h"
#include "runtime/Trace.h"
#include "RobustSupport.h"

using namespace GADRY_SCRIPT;

namespace {

// The text the script's `s` holds after `s - "run"` in the run that starts
// with total t and makes label call n.
std::string shortened(int t, int n) {
    std::string s = " ";
    s += std::to_string(t);
    s += "!label ";
    s += std::to_string(t);
    s += "/";
    s += std::to_string(n);
    return s;
}

} // namespace

TEST(Memory, ManyRunsOfOneStateStayBounded) {
    memoryworkload::registerHost();
    const int firstLabel = memoryworkload::labelCalls;
    RuntimeState* state = nullptr;
    ASSERT_EQ(robust::fatalOf([&] { state = gadry_loadScriptCode(memoryworkload::script()); }), "");
    ASSERT_NE(state, nullptr);

    long residentAt1000 = 0;
    int stringsAt1000 = 0, chunksAt1000 = 0;
    long long chars = 0;
    // Fewer under the address sanitizer, where each run is many times slower.
    const int runs = robust::addressSanitized ? 20000 : 100000;
    for (int run = 0; run < runs; ++run) {
        chars += static_cast<long long>(shortened(run, firstLabel + run).size());
        const std::string error = robust::fatalOf([&] { gadry_execute(state); });
        ASSERT_EQ(error, "") << "run " << run;
        if (run + 1 == 1000) {
            residentAt1000 = memoryworkload::residentKb();
            stringsAt1000 = state->strings.size();
            chunksAt1000 = state->chunks.count();
        }
    }

    // The tables stop growing once the first reclaims are behind them, and
    // so does the process (a generous bound for allocator noise).
    EXPECT_LE(state->strings.size(), 4 * stringsAt1000 + 2048);
    EXPECT_LE(state->chunks.count(), 4 * chunksAt1000 + 2048);
    if (!robust::addressSanitized) {
        EXPECT_LT(memoryworkload::residentKb() - residentAt1000, 4096);
    }

    // Live values designate what they did: the counters, the string kept
    // since the first run and the one of the last run.
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "total"), runs);
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "chars"), static_cast<int>(chars));
    // text = s + s[1] after s[0] = "R".
    auto text = [](std::string s) {
        s[0] = 'R';
        s += s[1];
        return s;
    };
    EXPECT_EQ(gadry_getGlobalIdentValAsString(state, "first"), text(shortened(0, firstLabel)));
    EXPECT_EQ(gadry_getGlobalIdentValAsString(state, "text"), text(shortened(runs - 1, firstLabel + runs - 1)));
    gadry_destroyRuntimeState(state);
}

TEST(Memory, ReclaimKeepsLiteralsAndLiveValues) {
    // SetChar on a literal changes every value that designates it; a string
    // computed at run time and kept in a global keeps its text across the
    // reclaims that the later runs start.
    const char* code =
        "var lit; var kept; var n = 0; "
        "func Main() { "
        "  var s = \"abc\"; "
        "  if (n == 0) { s[0] = \"x\"; kept = s + \"!\"; } "
        "  lit = s; "
        "  var junk = __itoa(n) + \"-\" + __itoa(n + 1); "
        "  n = n + 1; "
        "}";
    memoryworkload::registerHost();
    RuntimeState* state = nullptr;
    ASSERT_EQ(robust::fatalOf([&] { state = gadry_loadScriptCode(code); }), "");
    ASSERT_NE(state, nullptr);
    const int32_t literals = state->strings.fixedCount();
    ASSERT_EQ(robust::fatalOf([&] {
                  for (int run = 0; run < 5000; ++run) gadry_execute(state);
              }),
              "");
    EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "n"), 5000);
    EXPECT_STREQ(gadry_getGlobalIdentValAsString(state, "lit"), "xbc");
    EXPECT_STREQ(gadry_getGlobalIdentValAsString(state, "kept"), "xbc!");
    EXPECT_EQ(state->strings.fixedCount(), literals);
    EXPECT_LT(state->strings.size(), literals + 3000);
    gadry_destroyRuntimeState(state);
}

TEST(Memory, OneLongRunReleasesStringsNoValueReaches) {
    // 120000 temporary strings in one run, while globals, an array, an
    // object's member, a shared entry (SetChar after the churn) and return
    // values keep theirs: the table reuses the released positions, and the
    // run leaves the same cells and table with traces as without.
    const char* code =
        "class @Box@ { var t; }; "
        "var keep[50]; var b; var shared; var copy; var last; var summary; var n; "
        "func mk(var i) { var u; u = \"k\" + __itoa(i); return u; } "
        "func Main() { "
        "  var i; var s; var c; var k; "
        "  b = new @Box@(0); b.t = \"box\"; shared = \"aa\" + \"aa\"; copy = shared; n = 0; "
        "  for (i = 0; i < 60000; i ++) { "
        "    s = \"x\" + \"y\"; c = s[1]; if (c == \"y\") { n ++; } "
        "    if ((i % 1200) == 0) { k = i / 1200; keep[k] = mk(i); b.t = b.t + \"!\"; } "
        "  } "
        "  shared[0] = \"z\"; last = mk(n); summary = keep[0] + keep[25] + keep[49] + b.t; "
        "}";
    memoryworkload::registerHost();
    std::vector<std::string> tables[2];
    std::vector<int32_t> indexes[2];
    for (int traced = 0; traced < 2; ++traced) {
        SCOPED_TRACE(traced ? "traces" : "no traces");
        const bool was = tracesEnabled();
        setTracesEnabled(traced != 0);
        // Classes are known process-wide: one name per load.
        std::string text = code;
        for (size_t at = text.find("@Box@"); at != std::string::npos; at = text.find("@Box@"))
            text.replace(at, 5, traced ? "ReleaseBoxTraced" : "ReleaseBoxPlain");
        RuntimeState* state = nullptr;
        ASSERT_EQ(robust::fatalOf([&] { state = gadry_loadScriptCode(text.c_str()); }), "");
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(robust::fatalOf([&] { gadry_execute(state); }), "");
        setTracesEnabled(was);
        EXPECT_EQ(gadry_getGlobalIdentValAsInt(state, "n"), 60000);
        EXPECT_STREQ(gadry_getGlobalIdentValAsString(state, "copy"), "zaaa");
        EXPECT_STREQ(gadry_getGlobalIdentValAsString(state, "last"), "k60000");
        EXPECT_EQ(std::string(gadry_getGlobalIdentValAsString(state, "summary")),
                  "k0k30000k58800box" + std::string(50, '!'));
        EXPECT_LT(state->strings.size(), 20000);
        for (int32_t i = 0; i < state->strings.size(); ++i)
            tables[traced].push_back(state->strings.released(i) ? std::string("<released>") : state->strings[i]);
        for (int32_t i = 0; i < state->stack->size; ++i) indexes[traced].push_back(state->stack->cells[i].stringIndex);
        gadry_destroyRuntimeState(state);
    }
    EXPECT_EQ(tables[0], tables[1]);
    EXPECT_EQ(indexes[0], indexes[1]);
}
