// The string table's entry-building operations (joined texts, one-character
// texts) against the plain append of the same text, across blocks, released
// positions and the intern index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestProgram.h"
#include "runtime/StringTable.h"

namespace GADRY_SCRIPT {
namespace {

TEST(StringBuilding, JoinedAndCharEntriesHoldThePlainText) {
    const std::string longText(300, 'q');
    struct Case {
        std::string a, b;
    };
    const Case cases[] = {{"", ""},          {"ab", ""},       {"", "cd"},         {"ab", "cd"},
                          {"0123456789abcd", "e"},            {"0123456789abcde", "f"},
                          {longText, "x"},   {"y", longText},  {longText, longText}};
    StringTable t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + "|" + c.b);
        const int32_t plain = t.append(c.a + c.b);
        // From texts outside the table and from entries of it.
        const int32_t joined = t.appendJoined(c.a, c.b);
        const int32_t a = t.append(c.a), b = t.append(c.b);
        const int32_t fromEntries = t.appendJoined(t[a], t[b]);
        const int32_t self = t.appendJoined(t[a], t[a]);
        EXPECT_EQ(joined, plain + 1);
        EXPECT_EQ(t[joined], t[plain]);
        EXPECT_EQ(t[fromEntries], t[plain]);
        EXPECT_EQ(t[self], c.a + c.a);
        EXPECT_EQ(t.get(joined).size(), c.a.size() + c.b.size());
    }
    for (char c : {'a', 'Z', '\x7f', '\xff'}) {
        const int32_t plain = t.append(std::string(1, c));
        const int32_t one = t.appendChar(c);
        EXPECT_EQ(one, plain + 1);
        EXPECT_EQ(t[one], t[plain]);
    }
}

TEST(StringBuilding, EntriesKeepTheirAddressesAsTheTableGrows) {
    StringTable t;
    std::vector<const char*> chars;
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        texts.push_back(i % 3 == 0 ? std::to_string(i) : std::string(20 + i % 7, static_cast<char>('a' + i % 26)));
        const int32_t k = i % 2 == 0 ? t.append(texts.back()) : t.appendJoined(texts.back(), "");
        ASSERT_EQ(k, i);
        chars.push_back(t.c_str(k));
    }
    EXPECT_EQ(t.size(), 3000);
    for (int i = 0; i < 3000; ++i) {
        EXPECT_EQ(t.c_str(i), chars[static_cast<size_t>(i)]);
        EXPECT_EQ(t[i], texts[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(fatalOf([&] { t.get(3000); }), "runtime error: string index out of range");
    EXPECT_EQ(fatalOf([&] { t.get(-1); }), "runtime error: string index out of range");
}

TEST(StringBuilding, ReleasedPositionsAreTakenAgainLastFirst) {
    StringTable t;
    t.assign({"lit", "other"});
    const int32_t x = t.append("x-text-long-enough-for-the-heap");
    const int32_t y = t.append("y");
    const int32_t z = t.append("z");
    EXPECT_EQ(t.intern("y"), y);  // the index now covers every entry
    t.release(x);
    t.release(z);
    t.release(0);  // a literal: kept
    EXPECT_TRUE(t.released(x));
    EXPECT_TRUE(t.released(z));
    EXPECT_FALSE(t.released(0));
    EXPECT_EQ(t[x], "");
    // z was released last: taken first; the new texts are found by intern.
    EXPECT_EQ(t.appendJoined(t[y], t[0]), z);
    EXPECT_EQ(t[z], "ylit");
    EXPECT_FALSE(t.released(z));
    EXPECT_EQ(t.intern("ylit"), z);
    // A released entry (empty) as a part of the text built in its place.
    EXPECT_EQ(t.appendJoined(t[x], "q"), x);
    EXPECT_EQ(t[x], "q");
    EXPECT_EQ(t.intern("q"), x);
    // No released position left: a new last entry.
    EXPECT_EQ(t.appendChar('c'), 5);
    EXPECT_EQ(t.intern("c"), 5);
    EXPECT_EQ(t.addedCount(), 6);
    EXPECT_EQ(t.fixedCount(), 2);
}

// Releasing the unmarked entries at once leaves the table as release called
// on each of them in ascending order: the same entries released, the free
// positions taken again in the same order, the intern index the same.
TEST(StringBuilding, ReleasingUnmarkedEntriesAtOnceIsReleaseInOrder) {
    std::vector<std::string> literals;
    for (int i = 0; i < 300; ++i) literals.push_back("lit" + std::to_string(i));  // into the second block
    StringTable a;
    StringTable b;
    for (StringTable* t : {&a, &b}) {
        t->assign(literals);
        for (int i = 0; i < 700; ++i)
            t->append(i % 3 == 0 ? "long text that lives on the heap " + std::to_string(i) : std::to_string(i));
        t->intern("5");  // the index covers every entry
        t->release(310);  // released already
        t->release(701);
    }
    auto marked = [](int32_t i) { return i % 7 == 0 || i == 999; };
    for (int32_t i = a.fixedCount(); i < a.size(); ++i)
        if (!marked(i) && !a.released(i)) a.release(i);
    b.releaseUnmarked(marked);
    ASSERT_EQ(a.size(), b.size());
    for (int32_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(a.released(i), b.released(i));
        ASSERT_EQ(a[i], b[i]);
    }
    EXPECT_EQ(b.intern("lit7"), 7);
    EXPECT_EQ(a.intern(std::to_string(999 - 300)), b.intern(std::to_string(999 - 300)));
    EXPECT_EQ(a.intern("4"), b.intern("4"));  // released: a new entry in both
    for (int i = 0; i < 800; ++i) ASSERT_EQ(a.appendChar('x'), b.appendChar('x'));
    // Nothing past the literals: nothing released.
    StringTable c;
    c.assign(literals);
    c.releaseUnmarked([](int32_t) { return false; });
    EXPECT_EQ(c.size(), 300);
    EXPECT_FALSE(c.released(299));
}

} // namespace
} // namespace GADRY_SCRIPT
