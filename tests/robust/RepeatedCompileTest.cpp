// A host that compiles again and again keeps a bounded size: nothing of a
// finished compilation stays behind but what the next one replaces.
#include <gtest/gtest.h>

#include <string>

#include "../../bench/memory_curve/MemoryWorkload.h"
#include "RobustSupport.h"

using namespace GADRY_SCRIPT;

namespace {

// The resident growth over `rounds` compilations after a warm-up (0 under
// the address sanitizer, where a few rounds only check for faults).
template <class F>
long growthKb(int warmUp, int rounds, F&& compileOnce) {
    if (robust::addressSanitized) {
        for (int i = 0; i < 20; ++i) compileOnce();
        return 0;
    }
    for (int i = 0; i < warmUp; ++i) compileOnce();
    const long before = memoryworkload::residentKb();
    for (int i = 0; i < rounds; ++i) compileOnce();
    return memoryworkload::residentKb() - before;
}

} // namespace

TEST(RepeatedCompile, ScriptTextsWithSwitchesStayBounded) {
    // The switch pre-scan's record of written labels once grew by every
    // case of every compilation.
    const char* code =
        "func Main() {\n var i = 1;\n switch (i) {\n case 1:\n i = 2;\n break;\n case 2:\n i = 3;\n break;\n"
        " default:\n i = 4;\n }\n}\n";
    const long growth = growthKb(1000, 10000, [&] {
        RuntimeState* s = gadry_loadScriptCode(code);
        ASSERT_NE(s, nullptr);
        gadry_destroyRuntimeState(s);
    });
    EXPECT_LT(growth, 1024);
}

TEST(RepeatedCompile, ScriptFilesStayBounded) {
    // Every file compilation once kept its context (source buffer and code
    // lines) for good.
    const std::string path = robust::writeFile(
        "repeat.gdr", "func Main()\n{\n    var a = 1;\n    while (a < 3)\n    {\n        a ++;\n    }\n}\n");
    const long growth = growthKb(50, 500, [&] {
        RuntimeState* s = gadry_loadScriptFile(path.c_str());
        ASSERT_NE(s, nullptr);
        gadry_destroyRuntimeState(s);
    });
    EXPECT_LT(growth, 4096);
}
