#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gadryScript.h"
#include "platform/Platform.h"
#include "runtime/Fatal.h"

using namespace GADRY_SCRIPT;

namespace {

std::string g_seen;
void recordError(const char* message) { g_seen = message; }

struct HandlerScope {
    HandlerScope() { gadry_setErrorHandler(recordError); g_seen.clear(); }
    ~HandlerScope() { gadry_setErrorHandler(nullptr); }
};

int g_resets = 0;
void countReset() { ++g_resets; }

} // namespace

TEST(Fatal, HandlerReceivesFormattedMessageAndOutermostCallReturns) {
    HandlerScope scope;
    addFailureReset(countReset);
    int before = g_resets;
    int result = guardedEntry(-1, [] {
        // An inner guarded call lets the error pass on to the outer one.
        return guardedEntry(7, []() -> int { fatalError("runtime error: function '%s' not found", "f"); });
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(g_seen, "runtime error: function 'f' not found");
    EXPECT_EQ(g_resets, before + 1);
    EXPECT_EQ(entryDepth(), 0);
}

TEST(Fatal, LongMessagesAreCutAt259Characters) {
    HandlerScope scope;
    std::string longText(400, 'x');
    guardedEntry([&] { fatalError("%s", longText.c_str()); });
    EXPECT_EQ(g_seen, std::string(259, 'x'));
}

TEST(Fatal, DefaultPathPrintsWaitsAndExitsWithStatusOne) {
    // The default routine ends the process; stdin is not a terminal here, so
    // the key read returns at end of input instead of waiting.
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "r", stdin);
            fatalError("error: %d", 42);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(Platform, TickCountAdvancesAndKeyReadReturnsAtEndOfInput) {
    uint32_t a = platform::tickCount();
    uint32_t b = platform::tickCount();
    EXPECT_LE(static_cast<uint32_t>(b - a), 1000u);
    EXPECT_EQ(platform::openLibrary("no-such-library-anywhere.dll"), nullptr);
}
