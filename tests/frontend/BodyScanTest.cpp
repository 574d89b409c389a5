// The body scan reads a line eight bytes at a time, past its NUL: every way
// a store holds a line leaves those bytes readable (the sanitizer build
// checks the reads), and the scan finds the first brace, quote or NUL a
// byte-by-byte look finds.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FrontendSupport.h"
#include "compiler/BodyScan.h"

using namespace fetest;

namespace {

const char* firstMarkByBytes(const char* p) {
    while (*p != '\0' && *p != '{' && *p != '}' && *p != '"') ++p;
    return p;
}

// Random lines of 0 to 40 bytes: words, blanks and tabs (at the ends too),
// marks at any place, bytes next to the marks' values ('z', '|', '!', '#').
std::string randomLine(std::mt19937& rng) {
    static const char bytes[] = {'a', 'z', '|', '!', '#', ' ', '\t', '{', '}', '"', ';', '@', '\x7f', '\x80', '\xfb'};
    std::string line(rng() % 41, 'x');
    const unsigned marks = rng() % 4;
    for (char& c : line) c = rng() % 4 < marks ? bytes[rng() % sizeof bytes] : static_cast<char>('a' + rng() % 26);
    return line;
}

void expectScansMatch(const SourceBuffer& store, int count, const std::string& how) {
    for (int i = 0; i < count + 2; ++i) {
        const char* line = store.line(i);
        const size_t n = std::strlen(line);
        for (size_t at = 0; at <= n; ++at)
            ASSERT_EQ(nextBodyMark(line + at) - line, firstMarkByBytes(line + at) - line)
                << how << " line " << i << " from " << at << ": " << line;
    }
}

TEST(BodyScan, FindsTheFirstMarkInLinesStoredEveryWay) {
    std::mt19937 rng(8088);
    const std::string dir = scratchDir("bodyscan");
    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> lines;
        const int count = 1 + static_cast<int>(rng() % 300);
        for (int i = 0; i < count; ++i) lines.push_back(randomLine(rng));

        // Read from a file into the blocks of a growable store (the last
        // line at the end of its block, with or without a line end).
        std::string text;
        for (int i = 0; i < count; ++i) text += lines[static_cast<size_t>(i)] + (i + 1 < count || round % 2 ? "\n" : "");
        const std::string path = dir + "/lines.gdr";
        writeFile(path, text);
        SourceBuffer read;
        read.growable = true;
        read.loadFile(path.c_str(), 0);
        expectScansMatch(read, read.lineCount, "read");

        // Stored whole and appended to, in a growable store and a fixed one,
        // then rewritten shorter and longer.
        for (bool growable : {true, false}) {
            SourceBuffer store;
            store.growable = growable;
            for (int i = 0; i < count; ++i) store.appendToLine(i, lines[static_cast<size_t>(i)]);
            for (int i = 0; i < count; i += 3) store.appendToLine(i, randomLine(rng));
            expectScansMatch(store, count, growable ? "growable" : "fixed");
            for (int i = 0; i < count; i += 2) store.setLine(i, randomLine(rng));
            expectScansMatch(store, count, growable ? "growable rewritten" : "fixed rewritten");
        }
    }
}

} // namespace
