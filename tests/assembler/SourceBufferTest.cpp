#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <string>

#include "compiler/SourceBuffer.h"
#include "TestSupport.h"

using namespace GADRY_SCRIPT;
using testcommon::fatalOf;

TEST(SourceBuffer, StartsEmptyAndMissingLinesReadAsEmpty) {
    SourceBuffer buffer;
    EXPECT_EQ(buffer.lineCount, 0);
    EXPECT_EQ(buffer.loadedCount, 0);
    EXPECT_FALSE(buffer.inBlockComment);
    EXPECT_FALSE(buffer.joinPending);
    EXPECT_FALSE(buffer.hasLine(0));
    EXPECT_STREQ(buffer.line(0), "");
    EXPECT_STREQ(buffer.line(-1), "");
    // MaxLines is the first index past the end, so reading tolerates both sides of the range.
    EXPECT_STREQ(buffer.line(SourceBuffer::MaxLines), "");
}

// line and hasLine on a store with lines and a gap, for indexes inside it,
// past it and below zero (as far as the int range goes).
TEST(SourceBuffer, LinesAreFoundOnlyAtStoredIndexes) {
    SourceBuffer buffer;
    buffer.appendToLine(0, "a");
    buffer.appendToLine(2, "c");
    const struct {
        int index;
        const char* text;  // null: no line there
    } cases[] = {{INT_MIN, nullptr}, {INT_MIN + 1, nullptr}, {-2, nullptr}, {-1, nullptr}, {0, "a"},
                 {1, nullptr},       {2, "c"},              {3, nullptr},  {INT_MAX, nullptr}};
    for (const auto& c : cases) {
        EXPECT_EQ(buffer.hasLine(c.index), c.text != nullptr) << c.index;
        EXPECT_STREQ(buffer.line(c.index), c.text ? c.text : "") << c.index;
    }
}

TEST(SourceBuffer, AppendToLineAppendsAndRaisesLineCountOnly) {
    SourceBuffer buffer;
    buffer.appendToLine(0, "func Main(){");
    buffer.appendToLine(0, "x = 1;");
    buffer.appendToLine(0, "}");
    EXPECT_STREQ(buffer.line(0), "func Main(){x = 1;}");
    EXPECT_EQ(buffer.lineCount, 1);

    buffer.appendToLine(5, "    Mov x,1;");
    EXPECT_EQ(buffer.lineCount, 6);
    EXPECT_TRUE(buffer.hasLine(5));
    EXPECT_FALSE(buffer.hasLine(3));  // lines in between stay unallocated
    buffer.appendToLine(2, "Lab: L");
    EXPECT_EQ(buffer.lineCount, 6);   // never lowered
    // Four spaces and the eight characters of the instruction make 12.
    EXPECT_EQ(buffer.lineLength(5), 12);
}

TEST(SourceBuffer, NewLinesAreZeroFilled) {
    SourceBuffer buffer;
    char* line = buffer.lineBuffer(7);
    // The zeros matter because lines are read as C strings: a fresh line has to end at once, and
    // text written into it needs a terminator behind it.
    for (int i = 0; i < SourceBuffer::LineBytes; ++i) ASSERT_EQ(line[i], 0) << i;
    EXPECT_EQ(buffer.lineCount, 0);  // allocating a line does not make it readable
}

TEST(SourceBuffer, LastLineAndFullLineFit) {
    SourceBuffer buffer;
    std::string full(SourceBuffer::MaxLineLength, 'a');
    buffer.appendToLine(SourceBuffer::MaxLines - 1, full);
    EXPECT_EQ(buffer.lineCount, SourceBuffer::MaxLines);
    EXPECT_EQ(buffer.lineLength(SourceBuffer::MaxLines - 1), SourceBuffer::MaxLineLength);
}

TEST(SourceBuffer, OverlongTextAndIndexesOutsideTheBufferAreFatal) {
    SourceBuffer buffer;
    buffer.appendToLine(0, std::string(4000, 'a'));
    EXPECT_EQ(asmtest::fatalOf([&] { buffer.appendToLine(0, std::string(96, 'b')); }),
              "error: line 1 is longer than 4095 characters");
    EXPECT_EQ(buffer.lineLength(0), 4000);  // nothing written past the limit
    EXPECT_EQ(asmtest::fatalOf([&] { buffer.appendToLine(SourceBuffer::MaxLines, "x"); }),
              "error: code line num out of range!");
    EXPECT_EQ(asmtest::fatalOf([&] { buffer.appendToLine(-1, "x"); }),
              "error: code line num out of range!");
}

TEST(SourceBuffer, SetLineReplacesAndClearResets) {
    SourceBuffer buffer;
    buffer.appendToLine(1, "long text here");
    // The new text is shorter on purpose: nothing of the old tail may show behind it.
    buffer.setLine(1, "ab");
    EXPECT_STREQ(buffer.line(1), "ab");
    buffer.inBlockComment = true;
    buffer.clear();
    EXPECT_EQ(buffer.lineCount, 0);
    EXPECT_FALSE(buffer.hasLine(1));
    EXPECT_FALSE(buffer.inBlockComment);
}

// Random stores, sets and clears at indexes far apart and close together,
// in both kinds of store, read back as a plain map of the lines stored since
// the last clear: the texts, which lines exist and the line count.
TEST(SourceBuffer, StoresReadAsAMapOfTheirLines) {
    std::mt19937 rng(99);
    for (bool growable : {false, true}) {
        SourceBuffer buffer;
        buffer.growable = growable;
        std::map<int, std::string> model;
        int32_t count = 0;
        for (int step = 0; step < 4000; ++step) {
            const unsigned op = rng() % 100;
            const int index = rng() % 4 == 0 ? static_cast<int>(rng() % 19000) : static_cast<int>(rng() % 64);
            const std::string text(rng() % 50, static_cast<char>('a' + rng() % 26));
            if (op < 2) {
                buffer.clear();
                model.clear();
                count = 0;
            } else if (op < 50) {
                buffer.appendToLine(index, text);
                model[index] += text;
                if (count < index + 1) count = index + 1;
            } else if (op < 80) {
                buffer.setLine(index, text);
                model[index] = text;
            } else {
                buffer.lineBuffer(index);
                model.emplace(index, "");
            }
            ASSERT_EQ(buffer.lineCount, count) << growable << " " << step;
            for (int probe : {index, index + 1, index - 1, static_cast<int>(rng() % 19000)}) {
                const auto found = model.find(probe);
                ASSERT_EQ(buffer.hasLine(probe), found != model.end()) << growable << " " << step << " " << probe;
                ASSERT_EQ(std::string(buffer.line(probe)), found != model.end() ? found->second : "")
                    << growable << " " << step << " " << probe;
            }
        }
    }
}

// appendSpace followed by writing the characters is appendToLine, in both
// kinds of store: the same lines, line count and messages. Many lines of
// both lengths make the store take several blocks, and growing a line
// keeps its text.
TEST(SourceBuffer, AppendSpaceIsAppendToLine) {
    for (bool growable : {false, true}) {
        SourceBuffer a, b;
        a.growable = b.growable = growable;
        // Makes the same change to a and b by the two routes and requires the same message, or
        // none, from both.
        auto both = [&](int index, const std::string& text) {
            std::string ma = fatalOf([&] { a.appendToLine(index, text); });
            std::string mb = fatalOf([&] {
                char* at = b.appendSpace(index, text.size());
                // copy() writes no terminator, so appendSpace itself must leave the line
                // terminated after the reserved characters.
                text.copy(at, text.size());
            });
            EXPECT_EQ(ma, mb) << index;
        };
        // Each of the 1500 lines is appended to twice, the second time after all the others exist,
        // so growth happens with neighbours in place. Lengths run from 0 to 96, which includes
        // empty appends.
        for (int i = 0; i < 3000; ++i) both(i % 1500, std::string(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26)));
        // 5000 characters exceed the fixed line limit; in either mode both routes must react
        // alike.
        both(7, std::string(5000, 'x'));
        both(-1, "a");
        both(SourceBuffer::MaxLines, "b");
        EXPECT_EQ(a.lineCount, b.lineCount);
        for (int i = 0; i < a.lineCount; ++i) EXPECT_STREQ(a.line(i), b.line(i)) << i;
    }
}

// An assembler's text, whose lines are sized to their texts, takes the same
// appends as a store of fixed lines: the same lines, line count and
// messages, at the limits of the line length and of the line indexes.
TEST(SourceBuffer, AnAssemblersLinesKeepTheLimitsOfFixedLines) {
    Assembler a;
    SourceBuffer fixed;
    ASSERT_FALSE(fixed.growable);
    auto both = [&](int index, const std::string& text) {
        std::string ma = fatalOf([&] { a.appendToLine(index, text); });
        std::string mf = fatalOf([&] { fixed.appendToLine(index, text); });
        EXPECT_EQ(ma, mf) << index << " +" << text.size();
    };
    const std::string full(SourceBuffer::MaxLineLength, 'f');
    struct Append {
        int index;
        std::string text;
    };
    const std::vector<Append> appends = {
        {0, "Func Main"},
        {0, ""},
        {3, "{"},
        {1, std::string(SourceBuffer::MaxLineLength - 1, 'a')},
        {1, "b"},                      // exactly full
        {1, "c"},                      // one past: refused, the line unchanged
        {2, full},
        {2, ""},
        {4, full + "x"},               // too long at once
        {5, std::string(40, 'd')},
        {5, std::string(SourceBuffer::MaxLineLength - 40, 'e')},
        {5, "g"},
        {SourceBuffer::MaxLines - 1, "}"},
        {SourceBuffer::MaxLines, "x"},
        {-1, "x"},
        {-20000, ""},
        {6, ""},
    };
    for (const Append& x : appends) both(x.index, x.text);
    for (int i = 0; i < 2000; ++i) both(7 + i % 300, std::string(static_cast<size_t>(i % 53), static_cast<char>('a' + i % 26)));
    EXPECT_EQ(a.lines.lineCount, fixed.lineCount);
    for (int i = 0; i < fixed.lineCount; ++i) EXPECT_STREQ(a.lines.line(i), fixed.line(i)) << i;
}
