// Helpers the syntax nodes use in place of a general lookup or scan, each
// against the general one: the character after a token read straight from
// its line against peekChar, and the scoped variable lookup through the
// context's key buffer against a lookup of the joined key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "FrontendSupport.h"
#include "compiler/Expressions.h"

using namespace fetest;
namespace T = GADRY_SCRIPT::ScriptTok;

namespace {

std::vector<std::string> linesOfFile(const std::string& path) {
    std::vector<std::string> lines;
    std::string text = readFile(path), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// After every token of the text, the character after it both ways.
int compareAfterEveryToken(const std::vector<std::string>& lines, const std::string& what) {
    CompileContext ctx;
    setSource(ctx, lines);
    int compared = 0;
    for (int guard = 0; guard < 200000; ++guard) {
        const int code = nextToken(ctx);
        if (code == T::EndOfInput || code == T::Unknown) break;
        EXPECT_EQ(charAfterToken(ctx), peekChar(ctx, 0))
            << what << " after '" << ctx.tokenText << "' at " << ctx.lineIndex << ":" << ctx.column;
        ++compared;
    }
    return compared;
}

TEST(NodeHelpers, CharacterAfterATokenIsPeekCharsInEveryScript) {
    namespace fs = std::filesystem;
    const fs::path root(GADRY_SOURCE_DIR);
    int scripts = 0;
    for (const char* dir : {"tests/scripts", "samples", "examples"}) {
        std::error_code failed;
        if (!fs::exists(root / dir, failed)) continue;
        for (fs::recursive_directory_iterator it(root / dir, failed), end; !failed && it != end; it.increment(failed)) {
            if (!it->is_regular_file() || it->path().extension() != ".gdr") continue;
            compareAfterEveryToken(linesOfFile(it->path().string()), it->path().string());
            ++scripts;
        }
    }
    EXPECT_GT(scripts, 50);
}

// Tokens at line ends, before empty and blank lines and at the end of the
// input, where peekChar looks on into later lines.
TEST(NodeHelpers, CharacterAfterATokenIsPeekCharsAtLineEnds) {
    const std::vector<std::vector<std::string>> texts = {
        {"a", "[1]"},
        {"a", "", "", "[2] = 3;"},
        {"a  ", "  [x]"},
        {"var b", "[4];"},
        {"x"},
        {"x;", ""},
        {"\"s\"", "[0]"},
        {"a\t", "\t", "b"},
    };
    for (const auto& text : texts) EXPECT_GT(compareAfterEveryToken(text, text.front()), 0);

    // Random texts of names, brackets, literals and blanks over short lines.
    std::mt19937 rng(7);
    const char* pieces[] = {"a", "b1", "[", "]", "=", ";", " ", "  ", "\t", "12", "\"t\"", "+=", "(", ")", "."};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines(1 + rng() % 6);
        for (std::string& line : lines)
            for (unsigned n = rng() % 5; n > 0; --n) line += pieces[rng() % std::size(pieces)];
        compareAfterEveryToken(lines, "random text " + std::to_string(round));
    }
}

TEST(NodeHelpers, ScopedVariableIsTheVariableOfTheJoinedKey) {
    CompileContext ctx;
    for (const char* key : {"af", "a", "thisPoint", "bf1Var", "b", "ab", "abc", "this"})
        ctx.variables[key] = newScriptVar();
    struct Case {
        const char* name;
        const char* suffix;
    };
    const Case cases[] = {
        {"a", "f"},      {"a", ""},    {"this", "Point"}, {"b", "f1Var"}, {"b", "f1"}, {"a", "b"},
        {"ab", "c"},     {"a", "bc"},  {"", "ab"},        {"", ""},       {"x", "f"},  {"this", ""},
        {"this", "Pt"},  {"bf1", "Var"},
    };
    for (const Case& c : cases) {
        const std::string joined = std::string(c.name) + c.suffix;
        const auto expected = ctx.variables.find(joined);
        const auto found = ctx.findScopedVariable(c.name, c.suffix);
        EXPECT_TRUE(found == expected) << joined;
        EXPECT_EQ(ctx.scopedKey(), joined);
    }
    // A key longer than any before it (the buffer grows), then a short one.
    const std::string longName(100, 'n');
    ctx.variables[longName + "f"] = newScriptVar();
    EXPECT_TRUE(ctx.findScopedVariable(longName, "f") == ctx.variables.find(longName + "f"));
    EXPECT_TRUE(ctx.findScopedVariable("a", "f") == ctx.variables.find("af"));
    EXPECT_EQ(ctx.scopedKey(), "af");
}

// The key is put together by copies of a few fixed sizes: names and
// suffixes of every length up to well past them (no two bytes alike, so a
// copy from a wrong place shows), after keys longer and shorter than each.
TEST(NodeHelpers, ScopedKeysOfEveryLengthAreTheJoinedTexts) {
    CompileContext ctx;
    const std::string nameBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string suffixBytes = "abcdefghijklmnopqrstuvwxyz_!#$%&*+-/";
    for (size_t n = 0; n <= 30; ++n) {
        for (size_t k = 0; k <= 30; ++k) {
            const std::string name = nameBytes.substr(0, n);
            const std::string suffix = suffixBytes.substr(36 - k);
            std::string joined = name;
            joined += suffix;
            ctx.findScopedVariable(name, suffix);
            ASSERT_EQ(ctx.scopedKey(), joined) << n << " " << k;
        }
    }
}

// The symbol tables hash names with the short-name hash: every name of a
// table is found, as a string and as a view into a longer text, and names
// that differ from one in a single byte, or are one byte longer or shorter,
// are not (lengths 0 to 40, so each way the hash reads a name's bytes).
TEST(NodeHelpers, SymbolTablesFindExactlyTheNamesEntered) {
    CompileContext ctx;
    const std::string bytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh";
    std::vector<std::string> names;
    for (size_t n = 0; n <= 40; n += 2) names.push_back(bytes.substr(0, n));
    for (const std::string& name : names) ctx.variables[name] = newScriptVar();
    for (const std::string& name : names) {
        const auto found = ctx.variables.find(name);
        ASSERT_TRUE(found != ctx.variables.end()) << name;
        EXPECT_EQ(found->first, name);
        const std::string around = "<" + name + ">";
        EXPECT_TRUE(ctx.variables.find(std::string_view(around).substr(1, name.size())) == found) << name;
        EXPECT_TRUE(ctx.variables.find(bytes.substr(0, name.size() + 1)) == ctx.variables.end()) << name;
        for (size_t i = 0; i < name.size(); ++i) {
            std::string changed = name;
            changed[i] = '_';
            EXPECT_TRUE(ctx.variables.find(changed) == ctx.variables.end()) << changed;
        }
    }
    EXPECT_TRUE(ctx.variables.find(bytes.substr(0, 41)) == ctx.variables.end());
    EXPECT_EQ(ctx.variables.size(), names.size());
}

} // namespace
