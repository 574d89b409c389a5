// The token memo of nextToken against the plain scan: every script of the
// repository compiles to the same listing (or the same fatal message) with
// and without it, and random texts read with random put-backs, jumps back
// and rewritten lines give the same tokens and lexer states step by step.
// The scan itself against a plain reading written here: pieces classified
// by offering them to every token class in order, blanks one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <utility>

#include "FrontendSupport.h"
#include "compiler/Expressions.h"
#include "assembler/WordChecks.h"
#include "runtime/Fatal.h"

using namespace fetest;
namespace T = GADRY_SCRIPT::ScriptTok;

namespace {

// The memo on or off for one scope.
using MemoSetting = testcommon::ScopedSwitch<tokenMemoEnabled, setTokenMemoEnabled>;

// Label numbers come from a process-wide counter: they are renumbered in
// the order they first appear, so that two compilations compare.
std::string normaliseLabels(const std::string& text) {
    static const std::string word = "Label";
    std::map<std::string, int> numbers;
    std::string out;
    size_t last = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, last)) {
        size_t end = at + word.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at + word.size()) {
            // "Label" without digits is not a label name.
            out.append(text, last, end - last);
            last = end;
            continue;
        }
        out.append(text, last, at - last);
        auto found = numbers.emplace(text.substr(at, end - at), static_cast<int>(numbers.size())).first;
        out += "L#" + std::to_string(found->second);
        last = end;
    }
    out.append(text, last, std::string::npos);
    return out;
}

// Whether the expression levels pass their peeked token on, for one scope.
using PassOnSetting = testcommon::ScopedSwitch<peekedTokenPassedOn, setPeekedTokenPassedOn>;

std::string compiledText(const std::string& path, bool memo, bool passOn = true) {
    const MemoSetting setting(memo);
    const PassOnSetting passing(passOn);
    SourceBuffer store;
    std::string message = fatalOf([&] { compileFile(store, path.c_str()); });
    releaseCompileContexts();
    if (!message.empty()) return "fatal: " + message + "\n";
    return normaliseLabels(listingOf(store));
}

std::vector<std::string> repositoryScripts() {
    namespace fs = std::filesystem;
    std::vector<std::string> scripts;
    const fs::path root(GADRY_SOURCE_DIR);
    for (const char* dir : {"tests", "samples", "examples", "fuzz"}) {
        std::error_code failed;
        if (!fs::exists(root / dir, failed)) continue;
        for (fs::recursive_directory_iterator it(root / dir, failed), end; !failed && it != end; it.increment(failed))
            if (it->is_regular_file() && it->path().extension() == ".gdr") scripts.push_back(it->path().string());
    }
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

TEST(TokenMemo, EveryScriptCompilesAsWithThePlainScan) {
    const std::vector<std::string> scripts = repositoryScripts();
    ASSERT_GT(scripts.size(), 50u);
    int compiled = 0;
    for (const std::string& path : scripts) {
        const std::string plain = compiledText(path, false);
        const std::string memo = compiledText(path, true);
        EXPECT_EQ(memo, plain) << path;
        if (plain.rfind("fatal: ", 0) != 0) ++compiled;
    }
    EXPECT_GT(compiled, 50);
}

// The expression levels passing on the token that ended them compile every
// script as peeking it again at each level does (listings and messages),
// with the memo and with the plain scan.
TEST(TokenMemo, PassingOnThePeekedTokenCompilesAsPeekingAgain) {
    const std::vector<std::string> scripts = repositoryScripts();
    ASSERT_GT(scripts.size(), 50u);
    for (const std::string& path : scripts)
        for (bool memo : {true, false})
            EXPECT_EQ(compiledText(path, memo, true), compiledText(path, memo, false)) << path << " " << memo;
}

// The whole visible lexer state after a step.
std::string stateOf(const CompileContext& ctx, int code) {
    std::string previous(ctx.previous.text());
    // The fields are joined into one string so that a single comparison covers them all and a
    // failure prints both states in full. The code is -1 for a step that read no token.
    return std::to_string(code) + "|" + std::to_string(ctx.lineIndex) + ":" + std::to_string(ctx.column) + ":" +
           std::to_string(ctx.lineNumber) + ":" + std::to_string(ctx.skippingSpace) + ":" + ctx.tokenText + "|" +
           std::to_string(ctx.previous.lineIndex) + ":" + std::to_string(ctx.previous.column) + ":" +
           std::to_string(ctx.previous.lineNumber) + ":" + previous;
}

// Joins up to 8 pieces, with a space after about one in three. Without a space neighbours can
// merge, for example "+" and "=" into "+=", or a lone quote can swallow what follows it, which
// gives token borders that the list itself does not contain.
std::string randomLine(std::mt19937& rng) {
    static const char* const pieces[] = {
        "a",  "b1", "_x", "var", "func", "new", "virtual", "#define", "12", "-3", "1.5", "-2.25", "3.14.15", "1e5",
        "0x1", ".", ".5", "(",   ")",    "{",   "}",       "[",       "]",  ";",  ",",   ":",     "+",       "-",
        "+=", "++", "--", "==",  "!=",   "<=",  ">=",      "&&",      "||", "!",  "=",   "^",     "%",       "*",
        "/",  " ",  "  ", "\t",  " \t ", "\"s\"", "\"a@\"b\"", "\"@@\"", "\"open", "close\"", "@", "\"", "x.y"};
    std::string line;
    const int n = static_cast<int>(rng() % 9);
    for (int i = 0; i < n; ++i) {
        line += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        if (rng() % 3 == 0) line += ' ';
    }
    return line;
}

// Reads the next token of memo with the memo on and of plain with it off;
// gives the fatal message of each read (empty when it succeeded).
std::pair<std::string, std::string> readBoth(CompileContext& memo, CompileContext& plain, int& codeMemo,
                                             int& codePlain) {
    std::pair<std::string, std::string> fails;
    {
        const MemoSetting on(true);
        fails.first = fatalOf([&] { codeMemo = nextToken(memo); });
    }
    {
        const MemoSetting off(false);
        fails.second = fatalOf([&] { codePlain = nextToken(plain); });
    }
    return fails;
}

TEST(TokenMemo, RandomReadsGiveTheStatesOfThePlainScan) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines;
        const int count = static_cast<int>(rng() % 8);
        for (int i = 0; i < count; ++i) lines.push_back(rng() % 5 == 0 ? std::string() : randomLine(rng));
        CompileContext memo, plain;
        setSource(memo, lines);
        setSource(plain, lines);
        // A different line base for some rounds (an included file's lines).
        memo.lineBase = plain.lineBase = static_cast<int32_t>(rng() % 3);
        std::vector<std::pair<LexerState, LexerState>> snapshots = {{memo.lexer(), plain.lexer()}};
        for (int step = 0; step < 120; ++step) {
            const int action = static_cast<int>(rng() % 12);
            int codeMemo = -1, codePlain = -1;
            if (action < 7) {
                const auto [failMemo, failPlain] = readBoth(memo, plain, codeMemo, codePlain);
                ASSERT_EQ(failMemo, failPlain) << round << " " << step;
                if (!failPlain.empty()) {
                    // On from an earlier position: the failed read must
                    // have left nothing in the memo to be taken.
                    const auto& s = snapshots[rng() % snapshots.size()];
                    memo.setLexer(s.first);
                    plain.setLexer(s.second);
                    continue;
                }
            } else if (action < 9) {
                putBack(memo);
                putBack(plain);
            } else if (action == 9) {
                snapshots.emplace_back(memo.lexer(), plain.lexer());
            } else if (action == 10) {
                const auto& s = snapshots[rng() % snapshots.size()];
                memo.setLexer(s.first);
                plain.setLexer(s.second);
            } else if (action == 11 && count > 0) {
                // A rewritten line (as the switch pre-scan does): what was
                // read from it before no longer counts.
                const int index = static_cast<int>(rng() % static_cast<unsigned>(count));
                const std::string text = randomLine(rng);
                memo.setSourceLine(index, text);
                plain.setSourceLine(index, text);
            }
            ASSERT_EQ(stateOf(memo, codeMemo), stateOf(plain, codePlain)) << round << " " << step;
        }
    }
}

// One context reading texts of other lengths one after another: the memo,
// sized for the first text and grown for longer ones, gives the states of
// the plain scan for each (reads, put-backs and jumps back), and a short
// text has a small memo.
TEST(TokenMemo, TextsOfOtherLengthsInOneContextReadAsThePlainScan) {
    std::mt19937 rng(8081);
    CompileContext memo, plain;
    const LexerState start = memo.lexer();
    for (int lineCount : {1, 7, 9, 17, 2, 64, 130, 3, 400}) {
        SCOPED_TRACE(testing::Message() << lineCount << " lines");
        std::vector<std::string> lines;
        for (int i = 0; i < lineCount; ++i) lines.push_back(randomLine(rng));
        setSource(memo, lines);
        setSource(plain, lines);
        memo.setLexer(start);
        plain.setLexer(start);
        std::vector<std::pair<LexerState, LexerState>> snapshots;
        for (int step = 0; step < 6 * lineCount + 40; ++step) {
            const int action = static_cast<int>(rng() % 10);
            int codeMemo = -1, codePlain = -1;
            if (action < 7) {
                const auto [failMemo, failPlain] = readBoth(memo, plain, codeMemo, codePlain);
                ASSERT_EQ(failMemo, failPlain) << step;
                if (!failPlain.empty()) break;
            } else if (action == 7) {
                putBack(memo);
                putBack(plain);
            } else if (action == 8) {
                snapshots.emplace_back(memo.lexer(), plain.lexer());
            } else if (!snapshots.empty()) {
                const auto& s = snapshots[rng() % snapshots.size()];
                memo.setLexer(s.first);
                plain.setLexer(s.second);
            }
            ASSERT_EQ(stateOf(memo, codeMemo), stateOf(plain, codePlain)) << step;
        }
        if (lineCount == 1) {
            EXPECT_LT(memo.tokenMemo.entries.size(), static_cast<size_t>(TokenMemo::Size));
        }
    }
}

// peekToken leaves the lexer exactly as reading the token and putting it
// back does (ctx.previous included), from the memo or not. A read that
// fails (an open string literal) is followed by a return to an earlier
// position: what the failed scan left in the memo must not be taken.
TEST(TokenMemo, PeekingLeavesTheStateOfReadingAndPuttingBack) {
    std::mt19937 rng(4711);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines;
        const int count = static_cast<int>(rng() % 8);
        for (int i = 0; i < count; ++i) lines.push_back(rng() % 5 == 0 ? std::string() : randomLine(rng));
        const bool memoOn = round % 2 == 0;
        CompileContext peeking, plain;
        setSource(peeking, lines);
        setSource(plain, lines);
        // A different line base for some rounds (an included file's lines).
        peeking.lineBase = plain.lineBase = static_cast<int32_t>(rng() % 3);
        std::vector<std::pair<LexerState, LexerState>> snapshots = {{peeking.lexer(), plain.lexer()}};
        for (int step = 0; step < 100; ++step) {
            int codePeek = -1, codePlain = -1;
            std::string failPeek, failPlain;
            const int action = static_cast<int>(rng() % 8);
            if (action == 6) {
                // Back to an earlier position (its tokens were read before).
                snapshots.emplace_back(peeking.lexer(), plain.lexer());
                const auto& s = snapshots[rng() % snapshots.size()];
                peeking.setLexer(s.first);
                plain.setLexer(s.second);
                continue;
            }
            if (action == 7) {
                putBack(peeking);
                putBack(plain);
                continue;
            }
            const bool peek = action < 3;
            {
                const MemoSetting setting(memoOn);
                failPeek = fatalOf([&] { codePeek = peek ? peekToken(peeking) : nextToken(peeking); });
            }
            {
                const MemoSetting off(false);
                failPlain = fatalOf([&] {
                    codePlain = nextToken(plain);
                    if (peek) putBack(plain);
                });
            }
            ASSERT_EQ(failPeek, failPlain) << round << " " << step;
            if (!failPlain.empty()) {
                const auto& s = snapshots[rng() % snapshots.size()];
                peeking.setLexer(s.first);
                plain.setLexer(s.second);
                continue;
            }
            ASSERT_EQ(stateOf(peeking, codePeek), stateOf(plain, codePlain)) << round << " " << step;
        }
    }
}

// A read taken from the memo (after a peek, or after a put-back) for every
// pairing of the text the context holds before it (none, short, at and past
// the length a saved state keeps inline, or one a parser wrote itself) with
// the kind of token read (one character, several, a long name, string
// literals): the state is the plain scan's.
TEST(TokenMemo, ReadsFromTheMemoAfterEveryKindOfTextGiveThePlainState) {
    const std::string before[] = {"", "a", ";", "ab", "__thisClass", std::string(15, 'x'), std::string(16, 'y'),
                                  std::string(17, 'z'), std::string(40, 'w')};
    const std::string tokens[] = {";", "(", "+=", "name", "virtual", "12", "-2.25", "averyLongNameOfTwentyOne",
                                  "\"s\"", "\"a string literal of thirty\"", "\"\""};
    for (const std::string& text : before)
        for (const std::string& token : tokens)
            for (bool peekFirst : {true, false}) {
                SCOPED_TRACE(testing::Message() << "'" << text << "' then " << token << (peekFirst ? " peeked" : " read"));
                const std::vector<std::string> lines = {"  " + token + " ;", token};
                CompileContext memo, plain;
                setSource(memo, lines);
                setSource(plain, lines);
                int codeMemo = -1, codePlain = -1;
                {
                    const MemoSetting on(true);
                    // The token goes into the memo; then the context holds
                    // the text before it, as a parser leaves it.
                    if (peekFirst) {
                        peekToken(memo);
                    } else {
                        nextToken(memo);
                        putBack(memo);
                    }
                    memo.tokenText = text;
                    codeMemo = nextToken(memo);
                }
                {
                    const MemoSetting off(false);
                    plain.tokenText = text;
                    codePlain = nextToken(plain);
                }
                EXPECT_EQ(stateOf(memo, codeMemo), stateOf(plain, codePlain));
                // The same token read again from the memo after a put-back,
                // now over its own text.
                {
                    const MemoSetting on(true);
                    codeMemo = nextToken(memo);
                    putBack(memo);
                    codeMemo = nextToken(memo);
                }
                {
                    const MemoSetting off(false);
                    codePlain = nextToken(plain);
                    putBack(plain);
                    codePlain = nextToken(plain);
                }
                EXPECT_EQ(stateOf(memo, codeMemo), stateOf(plain, codePlain));
            }
}

// Follows one position through a change of its text: the same lexer state is read from twice,
// first over "5" and then over "Label7", and the second read must not return the remembered
// number.
TEST(TokenMemo, ARewrittenLineIsReadAnew) {
    const MemoSetting on(true);
    CompileContext ctx;
    setSource(ctx, {"case 5 :"});
    EXPECT_EQ(nextToken(ctx), T::Keyword);
    // Taken between the keyword and the number, so going back to it makes the next read start at
    // exactly the text that is replaced below.
    const LexerState afterCase = ctx.lexer();
    EXPECT_EQ(nextToken(ctx), T::IntLit);
    EXPECT_EQ(ctx.tokenText, "5");
    ctx.source.setLine(0, "case Label7 :");
    ctx.setLexer(afterCase);
    EXPECT_EQ(nextToken(ctx), T::Ident);
    EXPECT_EQ(ctx.tokenText, "Label7");
    // Lines added at the end count too: the end of the input moves.
    ctx.source.appendToLine(1, "x");
    EXPECT_EQ(nextToken(ctx), T::Colon);
    EXPECT_EQ(nextToken(ctx), T::Ident);
    EXPECT_EQ(ctx.tokenText, "x");
}

// A string literal from the quote at (index, col) on, after the text
// collected before it.
int plainStringRead(CompileContext& ctx, int index, int col, std::string text) {
    ++col;
    for (;;) {
        const char* line = ctx.source.line(index);
        const char c = line[col];
        if (c == '\0') {
            if (index + 1 >= ctx.source.lineCount) fatalError("expect \"");
            ++index;
            col = 0;
        } else if (c == '"') {
            ++col;
            break;
        } else if (c == '@') {
            ++col;
            if (line[col] != '\0') text += line[col++];
        } else {
            text += c;
            ++col;
        }
    }
    ctx.lineIndex = index;
    ctx.column = col;
    ctx.lineNumber = index + ctx.lineBase + 1;
    ctx.tokenText = text;
    return T::StringLit;
}

// One token read the plain way.
int plainScan(CompileContext& ctx) {
    const ScriptLexer& lexer = ScriptLexer::instance();
    for (;;) {
        if (ctx.skippingSpace)
            ctx.skippingSpace = 0;
        else
            ctx.previous = ctx.lexer();
        int index = ctx.lineIndex;
        int col = ctx.column;
        const char* line = ctx.source.line(index);
        while (line[col] == '\0') {
            if (index + 1 >= ctx.source.lineCount) return T::EndOfInput;
            ++index;
            col = 0;
            line = ctx.source.line(index);
        }
        ctx.lineIndex = index;
        int pos = col;
        for (; line[pos] != '\0'; ++pos) {
            if (!lexer.isSeparator(static_cast<unsigned char>(line[pos]))) continue;
            if (line[pos] == '.' && pos > col && isIntegerText(std::string_view(line + col, static_cast<size_t>(pos - col))))
                continue;
            break;
        }
        const std::string piece(line + col, static_cast<size_t>(pos - col));
        if (line[pos] == '"') return plainStringRead(ctx, index, pos, piece);
        ctx.lineNumber = index + ctx.lineBase + 1;
        if (piece.empty()) {
            ctx.column = pos + 1;
            ctx.tokenText.assign(1, line[pos]);
            const int code = lexer.classifyInOrder(ctx.tokenText);
            if (code != T::Space) return code;
            ctx.skippingSpace = 1;
            continue;
        }
        ctx.column = pos;
        ctx.tokenText = piece;
        return lexer.classifyInOrder(piece);
    }
}

std::string randomScanLine(std::mt19937& rng) {
    static const char* const pieces[] = {
        "a",   "b1",  "_x",   "x_9", "var",  "vars", "new",  "virtual", "#define", "if",  "__exit", "12",   "-3",
        "-",   "1.5", "1.",   "1..2", "-.5", "-1.2", "12a",  "a-b",     "9x",      "a.b", "1.2.3",  ".",    ".5",
        "(",   ")",   "{",    "}",   "[",    "]",    ";",    ",",       ":",       "+",   "+=",     "==",   "=",
        "!",   "&&",  "@",    "$",   "\xc3\xa9", " ", "  ", "\t", " \t ",   "\"s\"", "\"a@\"b\"", "\"", "x\"y",
        "7\"q\"", "\"open", "done\""};
    std::string line;
    const int n = static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
        line += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        if (rng() % 3 == 0) line += rng() % 2 ? " " : "\t";
    }
    return line;
}

TEST(TokenScan, RandomReadsGiveTheStatesOfThePlainReading) {
    std::mt19937 rng(1222);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> lines;
        const int count = static_cast<int>(rng() % 7);
        for (int i = 0; i < count; ++i) lines.push_back(rng() % 6 == 0 ? std::string() : randomScanLine(rng));
        CompileContext scanned, plain;
        setSource(scanned, lines);
        setSource(plain, lines);
        scanned.lineBase = plain.lineBase = static_cast<int32_t>(rng() % 3);
        std::vector<std::pair<LexerState, LexerState>> snapshots;
        for (int step = 0; step < 120; ++step) {
            const int action = static_cast<int>(rng() % 11);
            int codeScanned = -1, codePlain = -1;
            if (action < 7) {
                const std::string failScanned = fatalOf([&] { codeScanned = scanNextToken(scanned); });
                const std::string failPlain = fatalOf([&] { codePlain = plainScan(plain); });
                ASSERT_EQ(failScanned, failPlain) << round << " " << step;
                if (!failPlain.empty()) break;
            } else if (action < 9) {
                putBack(scanned);
                putBack(plain);
            } else if (action == 9) {
                snapshots.emplace_back(scanned.lexer(), plain.lexer());
            } else if (!snapshots.empty()) {
                const auto& s = snapshots[rng() % snapshots.size()];
                scanned.setLexer(s.first);
                plain.setLexer(s.second);
            }
            ASSERT_EQ(stateOf(scanned, codeScanned), stateOf(plain, codePlain)) << round << " " << step;
        }
    }
}

} // namespace
