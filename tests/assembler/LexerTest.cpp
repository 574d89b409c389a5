#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "assembler/AsmLexer.h"
#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "assembler/NameHash.h"
#include "compiler/SourceBuffer.h"
#include "TestSupport.h"

using namespace GADRY_SCRIPT;
using namespace GADRY_SCRIPT::AsmTokenCode;
using asmtest::lexAll;
using asmtest::Tok;

// The order is part of the rules: Ident comes after the reserved words, so Mov is an InstrWord
// while mov falls through to Ident.
TEST(AsmLexer, TokenClassesInOrder) {
    std::vector<int> codes;
    for (const auto& c : asmTokenClasses()) codes.push_back(c->code());
    const std::vector<int> expected = {StringLit, Comma, Colon, LBracket, RBracket, LParen, RParen, LBrace, RBrace,
                                       Semicolon, Space, DirectiveWord, DataChunkWord, RetValWord, IntLit, FloatLit,
                                       InstrWord, Ident};
    EXPECT_EQ(codes, expected);
    bool quote = false;
    // The second argument is an output: the quote sets it, and the comma must clear the true left
    // behind.
    EXPECT_TRUE(asmTokenClasses()[0]->match("\"x", quote));
    EXPECT_TRUE(quote);
    EXPECT_TRUE(asmTokenClasses()[1]->match(",", quote));
    EXPECT_FALSE(quote);
}

// The byte table of the single-character classes is built from the bytes each
// class lists for itself; every class must list exactly the bytes that its
// match accepts as a one-character text (the plain probe of every byte).
TEST(AsmLexer, EveryClassListsTheSingleBytesItAccepts) {
    for (const auto& c : asmTokenClasses()) {
        unsigned char listed[255];
        unsigned char probed[255];
        const size_t n = c->singleBytes(listed);
        const size_t m = c->AsmToken::singleBytes(probed);
        ASSERT_LE(n, 255u);
        EXPECT_EQ(std::vector<unsigned char>(listed, listed + n), std::vector<unsigned char>(probed, probed + m))
            << "class " << c->code();
    }
}

// A word runs up to the next delimiter and is classified as a whole, so 7- is one Unknown word and
// not a number followed by a sign. A lone - still counts as an IntLit, and -. as a FloatLit.
TEST(AsmLexer, TokenTable) {
    struct Case {
        const char* text;
        std::vector<Tok> tokens;  // EndOfInput implied at the end
    };
    const Case cases[] = {
        {"  Mov   x ,5 ;", {{InstrWord, "Mov"}, {Ident, "x"}, {Comma, ","}, {IntLit, "5"}, {Semicolon, ";"}}},
        {"\t\tPush\t1;", {{InstrWord, "Push"}, {IntLit, "1"}, {Semicolon, ";"}}},
        {"- -7 7- 1.2.3 .5 5. -. -.5",
         {{IntLit, "-"}, {IntLit, "-7"}, {Unknown, "7-"}, {Unknown, "1.2.3"}, {FloatLit, ".5"}, {FloatLit, "5."},
          {FloatLit, "-."}, {FloatLit, "-.5"}}},
        {"Var\nMov", {{DirectiveWord, "Var"}, {InstrWord, "Mov"}}},
        {"DataChunk(CurDataIndex)[2]",
         {{DataChunkWord, "DataChunk"}, {LParen, "("}, {Ident, "CurDataIndex"}, {RParen, ")"}, {LBracket, "["},
          {IntLit, "2"}, {RBracket, "]"}}},
        {"RetVal UserData Main mov 12abc 1e5 a@b \xc3\xa9",
         {{RetValWord, "RetVal"}, {Ident, "UserData"}, {Ident, "Main"}, {Ident, "mov"}, {Unknown, "12abc"},
          {Unknown, "1e5"}, {Unknown, "a@b"}, {Unknown, "\xc3\xa9"}}},
        {"Func f{}", {{DirectiveWord, "Func"}, {Ident, "f"}, {LBrace, "{"}, {RBrace, "}"}}},
        {"Lab: L1", {{DirectiveWord, "Lab"}, {Colon, ":"}, {Ident, "L1"}}},
        {"a;b,c", {{Ident, "a"}, {Semicolon, ";"}, {Ident, "b"}, {Comma, ","}, {Ident, "c"}}},
        {"__importdll \"x.so\";", {{DirectiveWord, "__importdll"}, {StringLit, "x.so"}, {Semicolon, ";"}}},
        // A string literal: '@' escapes the next character.
        {"\"a@\"b\"", {{StringLit, "a\"b"}}},
        {"\"x@@y\"z", {{StringLit, "x@y"}, {Ident, "z"}}},
        {"\"\"", {{StringLit, ""}}},
        {"\"a b;,{\"", {{StringLit, "a b;,{"}}},
        // A literal that runs over a line end joins the two lines.
        {"Push \"ab\ncd\";", {{InstrWord, "Push"}, {StringLit, "abcd"}, {Semicolon, ";"}}},
        {"\"ab@\n\"c\"", {{StringLit, "ab\"c"}}},
        // An empty first line is passed over; a line of blanks yields nothing.
        {"\nMov", {{InstrWord, "Mov"}}},
        {"Mov\n   \nx", {{InstrWord, "Mov"}, {Ident, "x"}}},
        // An empty line reached from the line before it is an empty Unknown.
        {"Mov\n\nx", {{InstrWord, "Mov"}, {Unknown, ""}, {Ident, "x"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<Tok> expected = c.tokens;
        expected.push_back({EndOfInput, ""});
        EXPECT_EQ(lexAll(c.text), expected) << '"' << c.text << '"';
    }
}

TEST(AsmLexer, EndOfInputRepeatsAndEmptyStoreEndsAtOnce) {
    Assembler a;
    EXPECT_EQ(nextToken(a), EndOfInput);
    asmtest::setText(a, "x");
    EXPECT_EQ(nextToken(a), Ident);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(nextToken(a), EndOfInput);
}

// The text may run out in the middle of the literal, after a line end, or right behind an @ still
// waiting for its character; all three give the same message.
TEST(AsmLexer, EndOfTextInsideAStringIsFatal) {
    for (const char* text : {"Push \"abc", "\"abc\n", "\"ab@"}) {
        EXPECT_EQ(asmtest::fatalOf([&] { lexAll(text); }), "expect \"") << text;
    }
}

// peekChar counts from the current column, so index 0 is the character the next read would start
// at. Blanks count, line ends do not, and past the end of the text it returns 0.
TEST(AsmLexer, PeekCharLooksAheadAcrossLinesWithoutMoving) {
    Assembler a;
    asmtest::setText(a, "a[3] b [3]\nc\n\n[x");
    nextToken(a);
    EXPECT_EQ(peekChar(a, 0), '[');
    EXPECT_EQ(peekChar(a, 1), '3');
    EXPECT_EQ(a.column, 1);
    for (int i = 0; i < 3; ++i) nextToken(a);  // [ 3 ]
    nextToken(a);                              // b
    EXPECT_EQ(peekChar(a, 0), ' ');
    for (int i = 0; i < 3; ++i) nextToken(a);  // [ 3 ]
    EXPECT_EQ(peekChar(a, 0), 'c');            // the line end is no character
    nextToken(a);                              // c
    EXPECT_EQ(peekChar(a, 0), '[');            // the empty line has none either
    EXPECT_EQ(peekChar(a, 1), 'x');
    EXPECT_EQ(peekChar(a, 2), 0);
    EXPECT_EQ(a.tokenText, "c");
}

// classifyWord answers without walking the class list; the walk in order
// must give the same code for every word.
TEST(AsmLexer, ClassifyWordAgreesWithTheClassesInOrder) {
    std::vector<std::string> words = {"", "Mov", "Func", "Var", "Param", "DataChunk", "DataChunks", "RetVal",
                                      "RetVal2", "12", "-12", "1.5", "-1.5", "1.2.3", "x", "_x", "x1", "1x",
                                      "CallHost", "Call", "Jmp", "mov", "\"a", " a", "\tb", ",", "a,b", "-",
                                      ".", "@", "$x", "__print", "g_Global_Op_Val1", "f12Var"};
    // Every byte except 0 is tried, alone and in front of Mov. Delimiters can stay in the list
    // here, since these functions classify whatever string they are given.
    for (int c = 1; c < 256; ++c) words.push_back(std::string(1, static_cast<char>(c)));
    for (int c = 1; c < 256; ++c) words.push_back(std::string(1, static_cast<char>(c)) + "Mov");
    for (const std::string& w : words) EXPECT_EQ(classifyWord(w), classifyWordInOrder(w)) << w;
    // The registry lookup behind it agrees with the registry's own walk.
    for (AsmCommand* entry : InstructionRegistry::instance().entries()) words.push_back(entry->name());
    for (const std::string& w : words) EXPECT_EQ(registryCommandOf(w), InstructionRegistry::instance().find(w)) << w;
}

// The scanner classifies a word while cutting it; every word (one without
// delimiters, alone in the text) must get the code the classes in order give,
// and the registry entry the registry's own walk finds.
TEST(AsmLexer, ScannerClassifiesWordsLikeTheClassesInOrder) {
    std::vector<std::string> words = {"Mov", "Func", "Var", "Param", "Lab", "DataChunk", "DataChunks", "DataChunk_",
                                      "RetVal", "RetVal2", "Retval", "12", "-12", "1.5", "-1.5", "1.2.3", "-", ".",
                                      "--1", "1-", "x", "_x", "x1", "1x", "CallHost", "CallHostX", "Call", "Jmp",
                                      "mov", "MovX", "Mo", "@", "$x", "x$", "__print", "__importdll",
                                      "__importdllfunction", "SetStackSize", "g_Global_Op_Val1", "f12Var", "Exit",
                                      "Pause", "PushChar", "\xc3\xa9", "a\xc3\xa9", "Main", "CurDataIndex"};
    for (int c = 1; c < 256; ++c) {
        words.push_back(std::string(1, static_cast<char>(c)));
        words.push_back(std::string(1, static_cast<char>(c)) + "Mov");
        for (char lead : {'x', '7'}) {
            std::string w(1, lead);
            w.push_back(static_cast<char>(c));
            words.push_back(w);
        }
    }
    for (AsmCommand* entry : InstructionRegistry::instance().entries()) words.push_back(entry->name());
    for (const std::string& w : words) {
        bool delimiter = false;
        for (char c : w)
            for (int code : {StringLit, Comma, Colon, LBracket, RBracket, LParen, RParen, LBrace, RBrace, Semicolon,
                             Space})
                if (classifyWordInOrder(std::string(1, c)) == code) delimiter = true;
        // Only a text that is one single word can be compared: a delimiter would split it into
        // several tokens, and a line end into several lines.
        if (delimiter || w.find('\n') != std::string::npos) continue;
        Assembler a;
        asmtest::setText(a, w);
        const int code = nextToken(a);
        EXPECT_EQ(code, classifyWordInOrder(w)) << w;
        EXPECT_EQ(a.tokenText, w);
        EXPECT_EQ(a.tokenCommand, InstructionRegistry::instance().find(w)) << w;
        // One read must use up the word, and the entry found for it must not linger on the
        // EndOfInput token.
        EXPECT_EQ(nextToken(a), EndOfInput) << w;
        EXPECT_EQ(a.tokenCommand, nullptr);
    }
}

// The end of the text after blanks and line ends leaves the position on the
// last line, after its blanks; further reads stay there.
TEST(AsmLexer, EndOfInputAfterBlanksKeepsThePositionReached) {
    Assembler a;
    asmtest::setText(a, "x  \n  ");
    EXPECT_EQ(nextToken(a), Ident);
    EXPECT_EQ(a.column, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(nextToken(a), EndOfInput);
        EXPECT_EQ(a.lineIndex, 1);
        EXPECT_EQ(a.column, 2);
        EXPECT_EQ(a.tokenText, "");
    }
}

namespace {

// The plain lexer: the token rules applied character by character, each
// character's class asked of the classes in order.
bool isDelimiterCode(int code) {
    for (int c : {StringLit, Comma, Colon, LBracket, RBracket, LParen, RParen, LBrace, RBrace, Semicolon, Space})
        if (code == c) return true;
    return false;
}

// li and col are the position to read from and are moved behind the token; text receives its
// content. Returns the token's code, EndOfInput, or AsmUnterminatedString when the text ends
// inside a literal.
int plainToken(const SourceBuffer& lines, int32_t& li, int32_t& col, std::string& text) {
    for (;;) {
        if (li >= lines.lineCount || li < 0) {
            text.clear();
            return EndOfInput;
        }
        const char* line = lines.line(li);
        // Moves on by one line at most. If the new line is empty, the code below cuts a word of
        // length zero, which is how an empty line between Mov and x becomes an empty Unknown. An
        // empty first line is left behind by this same step and yields nothing.
        if (line[col] == '\0') {
            // On the last line the position stays put, so reading again gives EndOfInput again.
            if (li + 1 >= lines.lineCount) {
                text.clear();
                return EndOfInput;
            }
            ++li;
            col = 0;
            line = lines.line(li);
        }
        const int start = col;
        int end = start;
        bool blank = false;
        for (;;) {
            const char c = line[end];
            if (c == '\0') break;
            const int code = classifyWordInOrder(std::string(1, c));
            if (!isDelimiterCode(code)) {
                ++end;
                continue;
            }
            // A delimiter behind a word ends it but is left for the next call.
            if (end > start) break;
            if (code == StringLit) {
                text.clear();
                col = end + 1;
                bool escaped = false;
                for (;;) {
                    // The line is looked up anew for each character, as li may have moved on
                    // within the literal.
                    const char d = lines.line(li)[col];
                    // A line end adds nothing to the text and leaves escaped as it is. An @ at the
                    // end of a line therefore applies to the first character of the next one: "ab@
                    // followed by "c" on a new line gives ab"c.
                    if (d == '\0') {
                        if (li + 1 >= lines.lineCount) return AsmUnterminatedString;
                        ++li;
                        col = 0;
                        continue;
                    }
                    ++col;
                    if (escaped) {
                        text.push_back(d);
                        escaped = false;
                    } else if (d == '@') {
                        escaped = true;
                    } else if (d == '"') {
                        return StringLit;
                    } else {
                        text.push_back(d);
                    }
                }
            }
            col = end + 1;
            if (code == Space) {
                while (classifyWordInOrder(std::string(1, line[col])) == Space) ++col;
                blank = true;
                break;
            }
            text.assign(1, c);
            return code;
        }
        // Start over after blanks, because they may reach to the line end, and the token is then
        // on a later line.
        if (blank) continue;
        col = end;
        text.assign(line + start, static_cast<size_t>(end - start));
        // An empty word is Unknown without asking the class list.
        return text.empty() ? Unknown : classifyWordInOrder(text);
    }
}

} // namespace

// The scanner against the plain lexer on random texts of words, numbers,
// delimiters, blanks, tabs, empty lines, line ends and string literals:
// the same codes, texts, registry entries and positions, token by token.
TEST(AsmLexer, ScannerAgreesWithThePlainLexerOnRandomTexts) {
    // Pieces are joined with nothing between them, so neighbours merge into new words (Mov and x
    // give Movx), and the unclosed "open swallows what follows up to a later quote.
    const char* pieces[] = {"Mov",  "Var", "x",    "g_Global_Op_Val2", "12",  "-3",  "1.5", "1.2.3", "DataChunk",
                            "RetVal", "Lab", "a@b", "7x", "\xc3\xa9", " ", "  ", "\t", " \t ", "\n", "\n\n",
                            "\n  \n", ",",  ";",  ":",  "[",  "]",  "(",  ")",  "{",  "}",  "\"s t\"", "\"a@\"b\"",
                            "\"x\ny\"", "\"open", "Func", "Call", "CallHost", "_", "-", "."};
    std::mt19937 random(77);
    int tokens = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 30);
        for (int k = 0; k < count; ++k) text += pieces[random() % (sizeof pieces / sizeof *pieces)];
        Assembler a;
        asmtest::setText(a, text);
        AsmLexPosition plain;
        AsmLexPosition scanned;
        // The bound ends the loop should a lexer never reach the end of the text.
        for (int guard = 0; guard < 200; ++guard) {
            const int expected = plainToken(a.lines, plain.lineIndex, plain.column, plain.tokenText);
            const int code = scanLexToken(a.lines, scanned);
            ASSERT_EQ(code, expected) << '"' << text << '"' << " token " << guard;
            // Compared before the break below, so an unterminated literal must also leave the same
            // partial text and position in both lexers.
            ASSERT_EQ(scanned.tokenText, plain.tokenText) << '"' << text << '"';
            ASSERT_EQ(scanned.lineIndex, plain.lineIndex) << '"' << text << '"';
            ASSERT_EQ(scanned.column, plain.column) << '"' << text << '"';
            if (expected == AsmUnterminatedString) break;
            ++tokens;
            if (expected == EndOfInput) break;
        }
        // The same text now goes through nextToken, which works on the Assembler's own position
        // and also keeps tokenNumber and tokenCommand.
        Assembler b;
        asmtest::setText(b, text);
        AsmLexPosition again;
        for (int guard = 0; guard < 200; ++guard) {
            const int expected = plainToken(b.lines, again.lineIndex, again.column, again.tokenText);
            // Stops before nextToken is called, because there an unterminated literal is a fatal
            // error and not a code.
            if (expected == AsmUnterminatedString) break;
            const int code = nextToken(b);
            ASSERT_EQ(code, expected);
            ASSERT_EQ(b.tokenText, again.tokenText);
            ASSERT_EQ(b.column, again.column);
            ASSERT_EQ(b.lineIndex, again.lineIndex);
            ASSERT_EQ(b.tokenNumber, guard + 1);
            // For delimiters, string literals, Unknown words and EndOfInput the entry must be
            // null, even if the text of a string happens to spell an instruction.
            const bool word = code == DirectiveWord || code == InstrWord || code == Ident || code == IntLit ||
                              code == FloatLit || code == DataChunkWord || code == RetValWord;
            ASSERT_EQ(b.tokenCommand, word ? InstructionRegistry::instance().find(b.tokenText) : nullptr);
            if (expected == EndOfInput) break;
        }
    }
    // Guards against texts that end too early to test much: 2000 tokens over 400 texts is 5 each
    // on average.
    EXPECT_GT(tokens, 2000);
}

// The name hash reads a text's last (under eight) bytes with copies of fixed
// size; every length and alignment must hash as the bytes copied one by one
// into a zeroed word (the values the tables' orders were measured with).
TEST(NameHash, ShortTailsHashAsTheirBytesCopiedIntoAWord) {
    auto plain = [](std::string_view s) {
        const char* p = s.data();
        size_t n = s.size();
        uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w = 0;
            for (size_t i = 0; i < 8; ++i) reinterpret_cast<unsigned char*>(&w)[i] = static_cast<unsigned char>(p[i]);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        uint64_t w = 0;
        for (size_t i = 0; i < n; ++i) reinterpret_cast<unsigned char*>(&w)[i] = static_cast<unsigned char>(p[i]);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
        return static_cast<size_t>(h);
    };
    std::mt19937 rng(4242);
    std::string buffer(64, '\0');
    for (int round = 0; round < 20; ++round) {
        for (char& c : buffer) c = static_cast<char>(rng() & 0xFF);
        for (size_t at = 0; at < 8; ++at)
            for (size_t n = 0; n <= 40; ++n) {
                const std::string_view s(buffer.data() + at, n);
                ASSERT_EQ(NameHash()(s), plain(s)) << "length " << n << " at " << at;
            }
    }
}
