// Texts made of random script pieces: compiling them may fail, but only with
// a message, never by crashing or overrunning a buffer.
#include <gtest/gtest.h>

#include <random>

#include "FrontendSupport.h"

using namespace fetest;

namespace {

TEST(Robustness, RandomPiecesOnlyEverFailWithAMessage) {
    const std::vector<std::string> pieces = {
        "var", "func", "Main", "(", ")", "{", "}", "[", "]", ";", ",", " ", "\t", "x", "y", "1", "2.5", "-3",
        "\"s\"", "\"", "@", "=", "+", "==", "#define", "N", "#include", "__importdll", "__importdllfunction",
        "int", "__cdecl", "__pause", "__exit", "/*", "*/", "//", "\\", ".", "new", "virtual", "operator"};
    // The seed is fixed, so a given build makes the same 300 texts in each run and a failing round
    // can be repeated.
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines;
        int lineCount = 1 + static_cast<int>(rng() % 6);
        for (int l = 0; l < lineCount; ++l) {
            std::string line;
            int n = static_cast<int>(rng() % 12);
            for (int i = 0; i < n; ++i) line += pieces[rng() % pieces.size()] + (rng() % 2 ? " " : "");
            lines.push_back(line);
        }
        // Success and failure both count as a pass, so the message is dropped. What matters is
        // that control comes back here. The same lines are then compiled again from a file, which
        // takes them through compileFile as well.
        std::string message = fatalOf([&] { compileText(lines); });
        (void)message;
        std::string dir = scratchDir("random");
        std::string file;
        for (const auto& l : lines) file += l + "\n";
        writeFile(dir + "/r.gdr", file);
        SourceBuffer store;
        message = fatalOf([&] { compileFile(store, (dir + "/r.gdr").c_str()); });
        (void)message;
    }
    // The compiler instance is shared by all rounds. Globals left pending by a compilation that
    // stopped halfway would leak into the next one.
    EXPECT_TRUE(ScriptCompiler::instance().pendingGlobals.empty());
}

} // namespace
