#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

#include "FrontendSupport.h"
#include "compiler/SourceLoader.h"

using namespace fetest;

namespace {

// Buffer lines joined with "\n"; an empty line is shown as "|" so that
// trailing blanks and empty lines stay visible in the expected files.
std::string bufferText(const SourceBuffer& b) {
    std::string out;
    for (int i = 0; i < b.lineCount; ++i) {
        std::string l = b.line(i);
        out += l.empty() ? "|" : l;
        out += '\n';
    }
    return out;
}

std::string toCrlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The input is expected to have bare "\n" ends; text that already has "\r\n" would end up
        // with two carriage returns.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Copies the fixture files into dir, with "\r\n" line ends if asked.
void copyFixtures(const std::string& dir, bool crlf, const std::vector<std::string>& names) {
    for (const auto& n : names) {
        std::string text = readFile(dataPath("fixtures/" + n));
        writeFile(dir + "/" + n, crlf ? toCrlf(text) : text);
    }
}

const std::vector<std::string> includeSet = {"main.gdr", "inc1.gdr", "inc2.gdr", "inc3.gdr"};

TEST(Loader, IncludesCommentsAndJoinsGiveTheseLines) {
    // Both kinds of line end must give the same buffer, because a carriage return left in a line
    // would reach the lexer as part of a token.
    for (bool crlf : {false, true}) {
        std::string dir = scratchDir(crlf ? "crlf" : "lf");
        copyFixtures(dir, crlf, includeSet);
        CompileContext ctx;
        loadScriptSource(ctx, dir + "/main.gdr");
        EXPECT_EQ(bufferText(ctx.source), readFile(dataPath("fixtures/main.buffer"))) << crlf;
        // Lines of the top file keep their physical numbers.
        EXPECT_EQ(ctx.lineNumberOf(4), 6);
        EXPECT_EQ(ctx.lineNumberOf(12), 14);
        const auto& included = ScriptCompiler::instance().includedFiles;
        // The top file is listed under the path that was passed in, the included ones by bare
        // name, although they lie in the same directory.
        EXPECT_EQ(included, (std::vector<std::string>{dir + "/main.gdr", "inc2.gdr", "inc1.gdr", "inc3.gdr"}));
        EXPECT_EQ(ScriptCompiler::instance().includedLineTotal, 4);
    }
}

TEST(Loader, FilesIncludingEachOtherAreLoadedOnce) {
    std::string dir = scratchDir("cycle");
    copyFixtures(dir, false, {"cycA.gdr", "cycB.gdr"});
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The top file is opened by its bare name, so the process has to stand in its directory during
    // the load.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    CompileContext ctx;
    std::string message = fatalOf([&] { loadScriptSource(ctx, "cycA.gdr"); });
    // The working directory belongs to the whole process, so it is restored before the results are
    // checked. Catching a fatal error with fatalOf makes sure that this step is reached.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(message, "");
    EXPECT_EQ(bufferText(ctx.source), "var b;\nvar a;\n");
    EXPECT_EQ(ctx.lineNumberOf(1), 2);
}

TEST(Loader, IncludeNamesAreAlsoFoundNextToTheIncludingFile) {
    std::string dir = scratchDir("nested/sub");
    writeFile(dir + "/top.gdr", "#include \"lib.gdr\"\nvar top;\n");
    writeFile(dir + "/lib.gdr", "var lib;\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // From the root directory the bare name lib.gdr does not lead to the file, so it has to be
    // found through the directory of top.gdr.
    ASSERT_EQ(chdir("/"), 0);
    CompileContext ctx;
    std::string message = fatalOf([&] { loadScriptSource(ctx, dir + "/top.gdr"); });
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(message, "");
    EXPECT_EQ(bufferText(ctx.source), "var lib;\nvar top;\n");
    EXPECT_EQ(ScriptCompiler::instance().includedFiles[1], "lib.gdr");
}

struct TrimCase {
    std::string file;
    std::string buffer;
};

TEST(Loader, TrimmingCommentsAndJoining) {
    // Joined lines and block comments leave empty lines behind, so the lines after them keep their
    // index: a, b and c joined by backslashes give abc, two empty lines and then d. A joined line
    // keeps the leading blanks of its continuation. Blanks at the ends of a line are trimmed, but
    // the one before a removed "//" comment stays.
    const std::vector<TrimCase> cases = {
        {"a = 1; /* note */ b = 2;\n", "a = 1;  b = 2;\n"},
        {"x = 1; // c\n", "x = 1; \n"},
        {"a = b + \\\n    c;\nd;\n", "a = b +     c;\n|\nd;\n"},
        {"a\\\nb\\\nc\nd\n", "abc\n|\n|\nd\n"},
        {"/* one\ntwo\nthree */x\ny\n", "|\n|\nx\ny\n"},
        {"*/x /*y\nz\n", "x \n|\n"},
        {"  \t lead and trail \t \n", "lead and trail\n"},
        {"\n\n", "|\n|\n"},
        {"\r\n\r\n", "|\n|\n"},
        {"x", "x\n"},
        {"ab\\", "ab\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string dir = scratchDir("trim");
        // A first line of code ends the include header.
        writeFile(dir + "/t.gdr", "a;\n" + c.file);
        CompileContext ctx;
        loadScriptSource(ctx, dir + "/t.gdr");
        EXPECT_EQ(bufferText(ctx.source), "a;\n" + c.buffer) << c.file;
    }
}

TEST(Loader, BlankLinesAtTheTopBelongToTheHeader) {
    for (const char* text : {"\n\nx;\n", "\r\n\r\nx;\r\n"}) {
        std::string dir = scratchDir("header");
        writeFile(dir + "/h.gdr", text);
        CompileContext ctx;
        loadScriptSource(ctx, dir + "/h.gdr");
        EXPECT_EQ(bufferText(ctx.source), "x;\n");
        EXPECT_EQ(ctx.lineNumberOf(0), 3);
    }
}

TEST(Loader, LongPhysicalLinesArriveInPieces) {
    std::string dir = scratchDir("long");
    writeFile(dir + "/long.gdr", std::string(5000, 'a') + "\nb\n");
    CompileContext ctx;
    loadScriptSource(ctx, dir + "/long.gdr");
    ASSERT_EQ(ctx.source.lineCount, 3);
    // A physical line is cut after 4095 characters, so 5000 arrive as 4095 + 905 and two physical
    // lines fill three buffer lines.
    EXPECT_EQ(ctx.source.lineLength(0), 4095);
    EXPECT_EQ(ctx.source.lineLength(1), 905);
    EXPECT_STREQ(ctx.source.line(2), "b");
}

// The pieces a text is read in, cut the plain way: up to and with the first
// line feed, at most 4095 bytes, the rest of the text at its end.
std::vector<std::string> plainPieces(const std::string& text) {
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        size_t n = 0;
        while (at + n < text.size() && n < PhysicalLineReader::MaxRead) {
            ++n;
            if (text[at + n - 1] == '\n') break;
        }
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    return pieces;
}

TEST(Loader, PhysicalLinesAreThePlainPiecesOfTheFile) {
    // Line lengths around the piece size and the reader's block size, line
    // ends of either kind, texts with and without a last line end.
    std::mt19937 rng(2027);
    const std::vector<size_t> lengths = {0, 1, 2, 4094, 4095, 4096, 8190, 8191, 16383, 16384, 16385, 70000};
    std::string dir = scratchDir("pieces");
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const int lines = static_cast<int>(rng() % 60);
        for (int i = 0; i < lines; ++i) {
            const size_t n = rng() % 4 == 0 ? lengths[rng() % lengths.size()] : rng() % 40;
            for (size_t k = 0; k < n; ++k) text += static_cast<char>('a' + rng() % 26);
            const unsigned end = rng() % 8;
            if (end == 0) text += "\r\n";
            else if (end == 1) text += "\r";
            else if (end != 2 || i + 1 < lines) text += "\n";
        }
        const std::string path = dir + "/p" + std::to_string(round) + ".gdr";
        writeFile(path, text);
        PhysicalLineReader reader(path);
        ASSERT_TRUE(reader.isOpen());
        std::vector<std::string> read;
        std::string_view piece;
        while (reader.next(piece)) read.emplace_back(piece);
        EXPECT_FALSE(reader.next(piece));
        EXPECT_EQ(read, plainPieces(text)) << "round " << round;
    }
}

// A last line without a line end, longer than all that comes before it in
// the reader's block: the reader moves it to the front to look for more of
// it, and the line handed out must be read from where it went.
TEST(Loader, ALastLineWithoutLineEndIsReadFromWhereTheReaderMovedIt) {
    const std::string dir = scratchDir("lastline");
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a line feed, then a longer last line", "\n" + std::string(30, 'x')},
        {"two short lines, then a last line of 4000 bytes", "ab\ncd\n" + std::string(4000, 'q') + "/q"},
        {"a last line of a whole piece less one", "a\n" + std::string(PhysicalLineReader::MaxRead - 1, 'z')},
        {"a last line read across the reader's first block",
         std::string(16370, '\n') + std::string(3000, 'y') + "end"},
        {"only one line, without a line end", std::string(100, 'w')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/last.gdr";
        writeFile(path, c.text);
        PhysicalLineReader reader(path);
        ASSERT_TRUE(reader.isOpen());
        std::vector<std::string> read;
        std::string_view piece;
        while (reader.next(piece)) read.emplace_back(piece);
        EXPECT_EQ(read, plainPieces(c.text));
    }
}

// An include line that is the file's last, without a line end, after blank
// lines: the included file is compiled as with a line end.
TEST(CompileFile, AnIncludeLineWithoutLineEndAtTheEndOfTheFileIncludes) {
    const std::string dir = scratchDir("include-last");
    writeFile(dir + "/lib.gdr", "func Main() { __print(7); }\n");
    writeFile(dir + "/top.gdr", "\n\n#include \"lib.gdr\"");
    writeFile(dir + "/top-lf.gdr", "\n\n#include \"lib.gdr\"\n");
    SourceBuffer store;
    EXPECT_EQ(fatalOf([&] { compileFile(store, (dir + "/top.gdr").c_str()); }), "");
    SourceBuffer withLineEnd;
    EXPECT_EQ(fatalOf([&] { compileFile(withLineEnd, (dir + "/top-lf.gdr").c_str()); }), "");
    EXPECT_EQ(listingOf(store), listingOf(withLineEnd));
    EXPECT_NE(listingOf(store).find("__print"), std::string::npos);
}

// A growable store reads the file into blocks and keeps a loaded line where
// it stands there; a fixed one copies every line into a buffer of
// its own. Random files (comments, joins, blank lines, line ends of every
// kind, pieces of long lines with or without a slash, NUL bytes, runs of
// spaces and slashes around eight-byte boundaries, no last line end) give
// both the same lines, and texts appended to every line afterwards, and
// lines rewritten and appended to again, stay their own.
TEST(Loader, LinesKeptWhereTheyWereReadMatchCopiedLines) {
    using namespace std::string_view_literals;
    static const std::string_view parts[] = {"a",  "bc", " ",  "\t",        "/",         "*",         "//",
                                             "/*", "*/", "\\", "x;",        "\"s\"",      "@",         "\0"sv,
                                             "\r", "    ", "        ", "abcdefgh/", "abcdefghi/", "abcdefgh\\"};
    static const char* const ends[] = {"\n", "\r\n", "\r", "\\\n", " \n", "\t\r\n"};
    std::mt19937 rng(4242);
    const std::string dir = scratchDir("inplace");
    for (int round = 0; round < 60; ++round) {
        std::string text;
        const int lines = static_cast<int>(rng() % (round % 10 == 0 ? 9000 : 80));
        for (int i = 0; i < lines; ++i) {
            // A long line (a piece of its own, or two) is joined to no other:
            // the fixed store holds at most 4095 characters a line.
            const size_t last = text.find_last_not_of(" \t\r\n");
            const bool joins = last != std::string::npos && text[last] == '\\';
            const bool atLineStart = text.empty() || text.back() == '\n';
            const bool isLong = atLineStart && !joins && rng() % 50 == 0;
            if (isLong) {
                // Sometimes a slash in it, on either side of the piece's end.
                std::string longText(4000 + rng() % 200, 'q');
                if (rng() % 2) longText[longText.size() - 1 - rng() % 120] = '/';
                text += longText;
            } else {
                const int n = static_cast<int>(rng() % 6);
                for (int k = 0; k < n; ++k) text += parts[rng() % (sizeof parts / sizeof parts[0])];
            }
            const char* end = isLong ? "\n" : ends[rng() % (sizeof ends / sizeof ends[0])];
            if (i + 1 < lines || rng() % 2) text += end;
        }
        const std::string path = dir + "/r" + std::to_string(round) + ".gdr";
        writeFile(path, text);
        const int skip = static_cast<int>(rng() % 3);

        SourceBuffer kept;
        kept.growable = true;
        SourceBuffer copied;
        const std::string keptError = fatalOf([&] { kept.loadFile(path.c_str(), skip); });
        const std::string copiedError = fatalOf([&] { copied.loadFile(path.c_str(), skip); });
        ASSERT_EQ(keptError, copiedError) << round;
        if (!keptError.empty()) continue;
        ASSERT_EQ(kept.lineCount, copied.lineCount) << round;
        ASSERT_EQ(kept.loadedCount, copied.loadedCount) << round;
        ASSERT_EQ(kept.inBlockComment, copied.inBlockComment) << round;
        for (int i = 0; i < kept.lineCount; ++i) ASSERT_STREQ(kept.line(i), copied.line(i)) << round << " " << i;
        std::vector<std::string> expected;
        for (int i = 0; i < kept.lineCount; ++i) expected.push_back(std::string(kept.line(i)) + "+" + std::to_string(i));
        for (int i = 0; i < kept.lineCount; ++i) kept.appendToLine(i, "+" + std::to_string(i));
        for (int i = 0; i < kept.lineCount; ++i) ASSERT_EQ(kept.line(i), expected[static_cast<size_t>(i)]) << round << " " << i;
        // Lines rewritten (shorter or longer) and appended to again, in no
        // order: each keeps its own text.
        for (int k = 0; k < kept.lineCount; ++k) {
            const int i = static_cast<int>(rng() % static_cast<unsigned>(kept.lineCount));
            const std::string t(rng() % 3 == 0 ? rng() % 100 : rng() % 4, static_cast<char>('r' + k % 5));
            if (rng() % 2) {
                kept.setLine(i, t);
                expected[static_cast<size_t>(i)] = t;
            } else {
                kept.appendToLine(i, t);
                expected[static_cast<size_t>(i)] += t;
            }
        }
        for (int i = 0; i < kept.lineCount; ++i) ASSERT_EQ(kept.line(i), expected[static_cast<size_t>(i)]) << round << " " << i;
    }
}

// A growable store reads a file in blocks of 64 KB; a line that runs past a
// block's end goes on in the next. Lines ending around that end (a line feed
// just before, on or after it; a CR LF split by it; a long line of pieces
// across it, with a slash or a comment mark near it; a backslash join across
// it) give the lines a fixed store copies, with and without header lines
// passed over.
TEST(Loader, LinesAcrossTheReadBlocksMatchCopiedLines) {
    struct Case {
        const char* name;
        std::string line;  // the line that starts near the block's end
    };
    const std::vector<Case> cases = {
        {"short", "x = 1;\n"},
        {"crlf", "y;\r\n"},
        {"comment", "z; // note\n"},
        {"block comment", "/* a\n b */ c;\n"},
        {"join", "a \\\n b;\n"},
        {"piece", std::string(4095, 'p') + "\n"},
        {"two pieces", std::string(8190, 'q') + "/\n"},
        {"long with slash", std::string(5000, 'r') + "//" + std::string(3000, 's') + "\n"},
        {"no last line end", "end"},
    };
    const std::string dir = scratchDir("blocks");
    const size_t blockBytes = 64 * 1024;
    for (const Case& c : cases) {
        for (int shift = -6; shift <= 6; ++shift) {
            // Filler lines of eight bytes up to a little before the end of
            // the first block, then one line of the length that brings the
            // case's line to blockBytes + shift.
            std::string text;
            while (text.size() + 16 < blockBytes) text += "w = 1;\r\n";
            const size_t to = static_cast<size_t>(static_cast<long>(blockBytes) + shift);
            text += std::string(to - text.size() - 1, 'v') + "\n";
            text += c.line;
            if (c.line.back() == '\n') text += "last;\n";
            const std::string path = dir + "/b.gdr";
            writeFile(path, text);
            for (int skip : {0, 2}) {
                SourceBuffer kept;
                kept.growable = true;
                SourceBuffer copied;
                ASSERT_EQ(fatalOf([&] { kept.loadFile(path.c_str(), skip); }), "") << c.name << " " << shift;
                ASSERT_EQ(fatalOf([&] { copied.loadFile(path.c_str(), skip); }), "") << c.name << " " << shift;
                ASSERT_EQ(kept.lineCount, copied.lineCount) << c.name << " " << shift;
                ASSERT_EQ(kept.inBlockComment, copied.inBlockComment) << c.name << " " << shift;
                for (int i = 0; i < kept.lineCount; ++i)
                    ASSERT_STREQ(kept.line(i), copied.line(i)) << c.name << " " << shift << " line " << i;
            }
        }
    }
}

// Runs of plain lines kept where they were read, broken after any number
// of them by a line that is not (a join, a comment, a block comment that
// opens or closes, trailing blanks, a line end alone, the file's end): the
// lines a fixed store copies.
TEST(Loader, RunsOfKeptLinesBrokenAnywhereMatchCopiedLines) {
    const std::vector<std::string> breaks = {"a = 1 \\\n + 2;\n", "b; // c\n", "/* d\n", "e */ f;\n",
                                             "g;  \t\r\n", "\n", "h\\\n", "\t\tk;\n"};
    const std::string dir = scratchDir("runs");
    for (const std::string& brk : breaks) {
        for (int run : {0, 1, 62, 63, 64, 65, 127, 128, 129, 300}) {
            std::string text;
            for (int i = 0; i < run; ++i) text.append("x").append(std::to_string(i)).append(" = 1;\n");
            text += brk;
            for (int i = 0; i < 70; ++i) text.append("    y").append(std::to_string(i)).append(";\n");
            text += brk;
            const std::string path = dir + "/runs.gdr";
            writeFile(path, text);
            SourceBuffer kept;
            kept.growable = true;
            SourceBuffer copied;
            ASSERT_EQ(fatalOf([&] { kept.loadFile(path.c_str(), 0); }), "") << brk << " " << run;
            ASSERT_EQ(fatalOf([&] { copied.loadFile(path.c_str(), 0); }), "") << brk << " " << run;
            ASSERT_EQ(kept.lineCount, copied.lineCount) << brk << " " << run;
            ASSERT_EQ(kept.loadedCount, copied.loadedCount) << brk << " " << run;
            ASSERT_EQ(kept.inBlockComment, copied.inBlockComment) << brk << " " << run;
            for (int i = 0; i < kept.lineCount; ++i)
                ASSERT_STREQ(kept.line(i), copied.line(i)) << brk << " " << run << " line " << i;
        }
    }
}

TEST(Loader, JoinedLinesKeepTheirWholeText) {
    std::string dir = scratchDir("longjoin");
    std::string part(3000, 'x');
    writeFile(dir + "/j.gdr", part + "\\\n" + part + "\\\n" + part + "\n");
    CompileContext ctx;
    loadScriptSource(ctx, dir + "/j.gdr");
    // The length that cuts a physical line does not limit a joined one: three parts of 3000
    // characters make 9000. The two continuation lines remain as empty lines, which gives the
    // count of 3.
    EXPECT_EQ(ctx.source.lineLength(0), 9000);
    EXPECT_EQ(ctx.source.lineCount, 3);
}

// The token memo of a source counts only while its version stays: every
// operation that changes the line count (lines added, files loaded with
// and without a last joined line, clearing) changes the version too, in
// both kinds of store.
TEST(Loader, EveryChangeOfTheLineCountChangesTheVersion) {
    const std::string dir = scratchDir("versions");
    writeFile(dir + "/plain.gdr", "a;\nb;\n");
    writeFile(dir + "/joined.gdr", "a;\nb \\\nc \\\n");
    writeFile(dir + "/empty.gdr", "");
    for (bool growable : {false, true}) {
        SourceBuffer store;
        store.growable = growable;
        const std::vector<std::pair<const char*, std::function<void()>>> steps = {
            {"append", [&] { store.appendToLine(store.lineCount, "x"); }},
            {"append past the end", [&] { store.appendToLine(store.lineCount + 3, "y"); }},
            {"space", [&] { std::memcpy(store.appendSpace(store.lineCount, 1), "z", 1); }},
            {"load", [&] { store.loadedCount = store.lineCount; store.loadFile((dir + "/plain.gdr").c_str(), 0); }},
            {"load joined", [&] { store.loadedCount = store.lineCount; store.loadFile((dir + "/joined.gdr").c_str(), 0); }},
            {"load skipped", [&] { store.loadedCount = store.lineCount; store.loadFile((dir + "/plain.gdr").c_str(), 1); }},
            {"load empty", [&] { store.loadedCount = store.lineCount; store.loadFile((dir + "/empty.gdr").c_str(), 0); }},
            // Loading from the first line on: the count drops to the file's.
            {"load over", [&] { store.loadedCount = 0; store.loadFile((dir + "/plain.gdr").c_str(), 0); }},
            {"load empty over", [&] { store.loadedCount = 0; store.loadFile((dir + "/empty.gdr").c_str(), 0); }},
            {"clear", [&] { store.clear(); }},
            {"load after clear", [&] { store.loadFile((dir + "/joined.gdr").c_str(), 0); }},
        };
        for (const auto& [name, step] : steps) {
            const int32_t lines = store.lineCount;
            const uint64_t version = store.version();
            ASSERT_EQ(fatalOf(step), "") << name;
            if (store.lineCount != lines) {
                EXPECT_NE(store.version(), version) << name << " growable " << growable;
            }
        }
    }
}

// The "#define" pass is skipped for a store that says no line can hold a
// '#' or a '"': whenever a stored line holds one, the store must say it may.
// Random files of short lines (comments, joins, long lines, blanks) loaded
// into both kinds of store, then lines set and appended.
TEST(Loader, AStoreWithAMarkInALineSaysItMayHoldMarks) {
    const std::string dir = scratchDir("marks");
    std::mt19937 rng(97);
    const char* const pieces[] = {"a", " ", "  ", ";", "#", "\"", "/", "//", "/*", "*/", "\\", "\n", "\r\n", "x y", "@"};
    const auto holdsMark = [](const SourceBuffer& b) {
        for (int i = 0; i < b.lineCount; ++i)
            if (std::strpbrk(b.line(i), "#\"") != nullptr) return true;
        return false;
    };
    int withMarks = 0, withoutMarks = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
        if (round % 50 == 0) text += std::string(70000, 'z') + "\n";  // a line across the read blocks
        if (round % 7 == 0) text += "#";
        writeFile(dir + "/m.gdr", text);
        for (bool growable : {false, true}) {
            SourceBuffer store;
            store.growable = growable;
            ASSERT_EQ(fatalOf([&] { store.loadFile((dir + "/m.gdr").c_str(), static_cast<int>(rng() % 2)); }), "");
            if (holdsMark(store)) {
                EXPECT_TRUE(store.mayHoldMarks()) << round << " growable " << growable;
                ++withMarks;
            } else if (!store.mayHoldMarks()) {
                ++withoutMarks;
            }
            const std::string line = pieces[rng() % std::size(pieces)];
            const int index = static_cast<int>(rng() % 3);
            const bool set = rng() % 2 != 0;
            // (A line of a plain store may be full already.)
            fatalOf([&] {
                if (set)
                    store.setLine(index, line);
                else
                    store.appendToLine(index, line);
            });
            if (holdsMark(store)) {
                EXPECT_TRUE(store.mayHoldMarks()) << round << " growable " << growable << " " << line;
            }
            store.clear();
            EXPECT_FALSE(store.mayHoldMarks());
        }
    }
    // Both kinds of file came up (the skip is worth something).
    EXPECT_GT(withMarks, 50);
    EXPECT_GT(withoutMarks, 50);
}

TEST(Loader, TwentyThousandLinesLoadAndOneMoreIsFatal) {
    std::string dir = scratchDir("limit");
    std::string text;
    // The lines hold a semicolon because blank ones at the top would count as header and never
    // reach the buffer.
    for (int i = 0; i < 20000; ++i) text += ";\n";
    writeFile(dir + "/ok.gdr", text);
    writeFile(dir + "/over.gdr", text + ";\n");
    CompileContext ok;
    EXPECT_EQ(fatalOf([&] { loadScriptSource(ok, dir + "/ok.gdr"); }), "");
    EXPECT_EQ(ok.source.lineCount, 20000);
    CompileContext over;
    EXPECT_EQ(fatalOf([&] { loadScriptSource(over, dir + "/over.gdr"); }), "error: code line num out of range!");
}

struct LoadError {
    std::string path;
    std::string message;
};

TEST(Loader, Messages) {
    // The name has to end in ".gdr" in lower case, so "gdr" alone and "MAIN.GDR" are refused. A
    // missing include gives the same message as a missing top file.
    const std::vector<LoadError> cases = {
        {dataPath("fixtures/nothere.gdr"), "source file read fail!"},
        {dataPath("fixtures/missing_include.gdr"), "source file read fail!"},
        {dataPath("fixtures/noquote.gdr"), "error: expert '\"'"},
        {dataPath("fixtures/noclose.gdr"), "error: expert '\"'"},
        {dataPath("fixtures/main.buffer"), "error: not script file!"},
        {"gdr", "error: not script file!"},
        {dataPath("fixtures/MAIN.GDR"), "error: not script file!"},
    };
    for (const auto& c : cases) {
        CompileContext ctx;
        EXPECT_EQ(fatalOf([&] { loadScriptSource(ctx, c.path); }), c.message) << c.path;
        // A failed load leaves no names behind, even if the top file itself could be opened.
        EXPECT_TRUE(ScriptCompiler::instance().includedFiles.empty()) << c.path;
    }
}

TEST(CompileFile, ReportsTopFileLinesUnderTheirPhysicalNumbers) {
    std::string dir = scratchDir("bad");
    copyFixtures(dir, false, {"bad.gdr", "inc1.gdr"});
    SourceBuffer store;
    EXPECT_EQ(fatalOf([&] { compileFile(store, (dir + "/bad.gdr").c_str()); }),
              "error(Line: 5): inlegal identifier");
}

TEST(CompileFile, IncludedLinesStandAheadAndOnlyTheLatestCompilationKeepsItsContext) {
    std::string dir = scratchDir("compile");
    copyFixtures(dir, false, includeSet);
    SourceBuffer store;
    compileFile(store, (dir + "/main.gdr").c_str());
    EXPECT_EQ(listingOf(store), readFile(dataPath("listings/main.gsm")));
    // The second run must load the includes afresh, as its listing would otherwise lack their
    // lines.
    SourceBuffer again;
    compileFile(again, (dir + "/main.gdr").c_str());
    EXPECT_EQ(listingOf(again), listingOf(store));
    // Two compilations have run by now, but the list holds one context, so nothing should hold on
    // to an earlier one through it.
    EXPECT_EQ(ScriptCompiler::instance().contexts.size(), 1u);
}

TEST(CompileFile, BlankLinesWithEitherLineEndDoNotEndTheProgram) {
    std::string listings[2];
    for (bool crlf : {false, true}) {
        std::string dir = scratchDir(crlf ? "blanks-crlf" : "blanks-lf");
        copyFixtures(dir, crlf, {"blanks.gdr"});
        SourceBuffer store;
        EXPECT_EQ(fatalOf([&] { compileFile(store, (dir + "/blanks.gdr").c_str()); }), "");
        // The flag serves as index: 0 holds the listing for "\n" ends, 1 the one for "\r\n".
        listings[crlf] = listingOf(store);
    }
    EXPECT_EQ(listings[0], listings[1]);
    EXPECT_EQ(listings[0], readFile(dataPath("listings/blanks.gsm")));
}

} // namespace
