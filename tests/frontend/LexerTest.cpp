#include <gtest/gtest.h>

#include <random>
#include <set>

#include "FrontendSupport.h"
#include "assembler/WordChecks.h"

using namespace fetest;
namespace T = GADRY_SCRIPT::ScriptTok;

namespace {

struct LexCase {
    std::vector<std::string> lines;
    std::vector<Tok> tokens;
};

class TokenStreams : public ::testing::TestWithParam<LexCase> {};

TEST_P(TokenStreams, GiveTheseTokens) {
    CompileContext ctx;
    setSource(ctx, GetParam().lines);
    EXPECT_EQ(tokensOf(ctx), GetParam().tokens);
}

// Operator characters do not end a piece, so t.val+1 yields the single Unknown piece val+1, while
// t.val + 1 yields Add and IntLit. A minus sign touching a digit belongs to the number: -5 is one
// IntLit, but - 5 is Sub and then 5. A number takes in one dot, so 3.14.15 splits into 3.14, a dot
// and 15. Keywords are matched by case, which makes Var and If plain identifiers. A carriage
// return is no blank to the lexer, so lines must arrive without their line ends.
INSTANTIATE_TEST_SUITE_P(
    Lexer, TokenStreams,
    ::testing::Values(
        LexCase{{"var t = new TestObj();"},
                {{T::Keyword, "var"}, {T::Ident, "t"}, {T::Assign, "="}, {T::New, "new"}, {T::Ident, "TestObj"},
                 {T::LParen, "("}, {T::RParen, ")"}, {T::Semicolon, ";"}}},
        LexCase{{"t2.val = t.val + 1;"},
                {{T::Ident, "t2"}, {T::Dot, "."}, {T::Ident, "val"}, {T::Assign, "="}, {T::Ident, "t"}, {T::Dot, "."},
                 {T::Ident, "val"}, {T::Add, "+"}, {T::IntLit, "1"}, {T::Semicolon, ";"}}},
        LexCase{{"t.val+1"}, {{T::Ident, "t"}, {T::Dot, "."}, {T::Unknown, "val+1"}}},
        LexCase{{"x = -5;"}, {{T::Ident, "x"}, {T::Assign, "="}, {T::IntLit, "-5"}, {T::Semicolon, ";"}}},
        LexCase{{"x = - 5;"}, {{T::Ident, "x"}, {T::Assign, "="}, {T::Sub, "-"}, {T::IntLit, "5"}, {T::Semicolon, ";"}}},
        LexCase{{"1e5 0x10"}, {{T::Unknown, "1e5"}, {T::Unknown, "0x10"}}},
        LexCase{{"3.14 -2.5"}, {{T::FloatLit, "3.14"}, {T::FloatLit, "-2.5"}}},
        LexCase{{"3.14.15"}, {{T::FloatLit, "3.14"}, {T::Dot, "."}, {T::IntLit, "15"}}},
        LexCase{{"a.b .5"}, {{T::Ident, "a"}, {T::Dot, "."}, {T::Ident, "b"}, {T::Dot, "."}, {T::IntLit, "5"}}},
        LexCase{{"\"a@@@\"b\""}, {{T::StringLit, "a@\"b"}}},
        LexCase{{"\"ab", "cd\" x"}, {{T::StringLit, "abcd"}, {T::Ident, "x"}}},
        LexCase{{"ab\"cd\""}, {{T::StringLit, "abcd"}}},
        LexCase{{"\t a \t\tb  "}, {{T::Ident, "a"}, {T::Ident, "b"}}},
        LexCase{{"a\r\n"}, {{T::Unknown, "a\r\n"}}},
        LexCase{{"== != <= >= && || ++ -- += -= *= /= %= ^= ! < > = + - * / % ^"},
                {{T::Equal, "=="}, {T::NotEqual, "!="}, {T::LessEqual, "<="}, {T::GreaterEqual, ">="},
                 {T::And, "&&"}, {T::Or, "||"}, {T::Inc, "++"}, {T::Dec, "--"}, {T::Assign_Add, "+="},
                 {T::Assign_Sub, "-="}, {T::Assign_Mul, "*="}, {T::Assign_Div, "/="}, {T::Assign_Mod, "%="},
                 {T::Assign_Exp, "^="}, {T::Not, "!"}, {T::Less, "<"}, {T::Greater, ">"}, {T::Assign, "="},
                 {T::Add, "+"}, {T::Sub, "-"}, {T::Mul, "*"}, {T::Div, "/"}, {T::Mod, "%"}, {T::Exp, "^"}}},
        LexCase{{"[]{}:,"}, {{T::LBracket, "["}, {T::RBracket, "]"}, {T::LBrace, "{"}, {T::RBrace, "}"},
                             {T::Colon, ":"}, {T::Comma, ","}}},
        LexCase{{"#define virtual new Var If __exit __pause this operator Main String"},
                {{T::Define, "#define"}, {T::Virtual, "virtual"}, {T::New, "new"}, {T::Ident, "Var"},
                 {T::Ident, "If"}, {T::Keyword, "__exit"}, {T::Keyword, "__pause"}, {T::Ident, "this"},
                 {T::Ident, "operator"}, {T::Ident, "Main"}, {T::Ident, "String"}}},
        LexCase{{"var class public protected private func return if else while"},
                {{T::Keyword, "var"}, {T::Keyword, "class"}, {T::Keyword, "public"}, {T::Keyword, "protected"},
                 {T::Keyword, "private"}, {T::Keyword, "func"}, {T::Keyword, "return"}, {T::Keyword, "if"},
                 {T::Keyword, "else"}, {T::Keyword, "while"}}},
        LexCase{{"for break continue switch case default __importdll __importdllfunction"},
                {{T::Keyword, "for"}, {T::Keyword, "break"}, {T::Keyword, "continue"}, {T::Keyword, "switch"},
                 {T::Keyword, "case"}, {T::Keyword, "default"}, {T::Keyword, "__importdll"},
                 {T::Keyword, "__importdllfunction"}}},
        LexCase{{"#include \"x.gdr\""}, {{T::Unknown, "#include"}, {T::StringLit, "x.gdr"}}},
        LexCase{{"a", "", "", "b", "", ""}, {{T::Ident, "a"}, {T::Ident, "b"}}},
        LexCase{{}, {}}));

TEST(Lexer, EndOfInputRepeatsAndLeavesTheStateAlone) {
    CompileContext ctx;
    setSource(ctx, {"x", ""});
    EXPECT_EQ(nextToken(ctx), T::Ident);
    // The empty second line is passed over without becoming a token. At the end the old text stays
    // in tokenText, so a caller has to test the returned code and not the text.
    EXPECT_EQ(nextToken(ctx), T::EndOfInput);
    EXPECT_EQ(ctx.tokenText, "x");
    EXPECT_EQ(nextToken(ctx), T::EndOfInput);
}

TEST(Lexer, PuttingBackAfterWhiteSpaceReadsTheSameTokenAgain) {
    CompileContext ctx;
    setSource(ctx, {"a    bc ;"});
    EXPECT_EQ(nextToken(ctx), T::Ident);
    EXPECT_EQ(ctx.column, 1);
    EXPECT_EQ(nextToken(ctx), T::Ident);
    EXPECT_EQ(ctx.tokenText, "bc");
    putBack(ctx);
    EXPECT_EQ(ctx.column, 1); // before the white space
    EXPECT_EQ(ctx.tokenText, "a");
    // The state put back lies before the four blanks, so this read passes over them again and ends
    // behind bc, at column 7.
    EXPECT_EQ(nextToken(ctx), T::Ident);
    EXPECT_EQ(ctx.tokenText, "bc");
    EXPECT_EQ(nextToken(ctx), T::Semicolon);
}

TEST(Lexer, LineNumbersFollowTheLineBaseAndTheClosingQuote) {
    CompileContext ctx;
    // The base is added to the ordinary one-based number: line index 0 becomes 10 + 0 + 1 = 11.
    // The literal opens on index 1 but is finished on index 2, so it is reported as 13, the line
    // of its closing quote.
    ctx.lineBase = 10;
    setSource(ctx, {"a", "\"x", "y\" b"});
    nextToken(ctx);
    EXPECT_EQ(ctx.lineNumber, 11);
    EXPECT_EQ(nextToken(ctx), T::StringLit);
    EXPECT_EQ(ctx.tokenText, "xy");
    EXPECT_EQ(ctx.lineNumber, 13);
    nextToken(ctx);
    EXPECT_EQ(ctx.tokenText, "b");
    EXPECT_EQ(ctx.lineNumber, 13);
}

TEST(Lexer, UnterminatedStringIsFatal) {
    CompileContext ctx;
    setSource(ctx, {"x = \"abc", "def"});
    // These two reads take x and the equals sign, so the next one starts at the opening quote and
    // runs out of input looking for its partner.
    nextToken(ctx);
    nextToken(ctx);
    EXPECT_EQ(fatalOf([&] { nextToken(ctx); }), "expect \"");
}

// The "@" has no character after it on its line to escape. It is dropped, and the literal goes on
// with the next line as if the two were one.
TEST(Lexer, AtAtTheEndOfALineInsideAStringAddsNothing) {
    CompileContext ctx;
    setSource(ctx, {"\"ab@", "cd\""});
    EXPECT_EQ(nextToken(ctx), T::StringLit);
    EXPECT_EQ(ctx.tokenText, "abcd");
}

// Offsets count from the place behind the last token and step over line ends and empty lines
// without counting them. After a, offsets 0 and 1 are the rest of the first line, and offset 2 is
// already the x of the third. Past the last character the answer is 0, and looking ahead does not
// move the lexer.
TEST(Lexer, PeekCharLooksOnIntoLaterLines) {
    CompileContext ctx;
    setSource(ctx, {"a[1", "", "xy"});
    nextToken(ctx);
    EXPECT_EQ(peekChar(ctx, 0), '[');
    EXPECT_EQ(peekChar(ctx, 1), '1');
    EXPECT_EQ(peekChar(ctx, 2), 'x');
    EXPECT_EQ(peekChar(ctx, 3), 'y');
    EXPECT_EQ(peekChar(ctx, 4), 0);
}

// classify answers from tables; offering the piece to every class in order
// must give the same code.
TEST(Lexer, ClassifyAgreesWithTheClassesInOrder) {
    const ScriptLexer& lexer = ScriptLexer::instance();
    // The list sets tokens beside near misses, such as new and newer, "--" and "-=", or "3.5" and
    // "1.2.3", because a table that looks at the first characters alone would mix these up. The
    // empty piece is included too.
    std::vector<std::string> pieces = {
        "", "a", "b2", "_x", "2b", "12", "-3", "-", "--", "-=", "-a", "3.5", "3.", ".5", "1.2.3", "-2.5",
        "var", "vars", "func", "__exit", "__importdllfunction", "new", "newer", "#define", "#defines", "#",
        "virtual", "virtuals", "+", "++", "+=", "+++", "==", "=", "=>", "!", "!=", "&&", "&", "||", "|", "<",
        "<=", ">", ">=", "^", "^=", "*", "*=", "/", "/=", "%", "%=", "\"", "\"abc", ",x", ";;", " ", "\t",
        "\tq", ".", "(", ")", "[", "]", "{", "}", ":", "a\r\n", "val+1", "@", "$", "\x01", "\x7f", "\xc3\xa9"};
    for (int c = 1; c < 256; ++c) pieces.push_back(std::string(1, static_cast<char>(c)));
    // A second round puts "=" behind each character, which reaches the two-character operators as
    // well as pairs that are no token.
    for (int c = 1; c < 256; ++c) pieces.push_back(std::string(1, static_cast<char>(c)) + "=");
    for (const std::string& piece : pieces) EXPECT_EQ(lexer.classify(piece), lexer.classifyInOrder(piece)) << piece;
    // The table of one-character pieces.
    for (int c = 1; c < 256; ++c)
        EXPECT_EQ(lexer.classifyChar(static_cast<unsigned char>(c)), lexer.classifyInOrder(std::string(1, static_cast<char>(c))))
            << c;
}

// The separator table is built from the classes' tables; offering each
// character, followed by a character no class continues with, to every class
// in order must mark the same characters.
TEST(Lexer, SeparatorTableAgreesWithTheClassesInOrder) {
    const ScriptLexer& lexer = ScriptLexer::instance();
    // Character 0 is checked by itself because the loop below starts at 1.
    EXPECT_FALSE(lexer.isSeparator(0));
    for (int c = 1; c < 256; ++c) {
        // The added character tells separators from operators. A semicolon is recognised whatever
        // follows it, while "+" followed by this character is no token, so "+" must not be marked
        // as a separator.
        std::string probe(1, static_cast<char>(c));
        probe += '\x01';
        bool expected = false;
        for (const ScriptToken* t : lexer.tokens()) {
            // This is here to fill the second argument of match; the test goes by the returned
            // value.
            bool isQuote = false;
            if (t->match(probe, isQuote)) {
                expected = true;
                break;
            }
        }
        EXPECT_EQ(lexer.isSeparator(static_cast<unsigned char>(c)), expected) << c;
    }
    // These two lists are written out by hand, so they still catch a mistake that changes the
    // table and the token classes in the same way and would pass the loop above.
    for (char c : std::string(" \t,:;[]{}().\"")) EXPECT_TRUE(lexer.isSeparator(static_cast<unsigned char>(c))) << c;
    for (char c : std::string("+-=<>!a_0#")) EXPECT_FALSE(lexer.isSeparator(static_cast<unsigned char>(c))) << c;
}

// The scan's name-character table: a character may follow the first of a
// name exactly when the identifier check accepts "a" followed by it.
TEST(Lexer, NameCharactersAreThoseTheIdentifierCheckAllowsAfterALetter) {
    const ScriptLexer& lexer = ScriptLexer::instance();
    EXPECT_FALSE(lexer.isNameChar(0));
    for (int c = 1; c < 256; ++c) {
        const std::string text = std::string("a") + static_cast<char>(c);
        EXPECT_EQ(lexer.isNameChar(static_cast<unsigned char>(c)), GADRY_SCRIPT::isIdentifierText(text)) << c;
    }
}

// A run of blanks is passed over as if each blank were read and skipped on
// its own: at the end of the input the state is the last blank's.
TEST(Lexer, BlankRunsLeaveTheLastBlanksState) {
    // In the first line a ends at column 1, three blanks follow, and b ends at column 5. Putting b
    // back therefore returns to column 1, before the whole run of blanks.
    CompileContext ctx;
    setSource(ctx, {"a \t b  ", " \t"});
    EXPECT_EQ(nextToken(ctx), T::Ident);
    EXPECT_EQ(nextToken(ctx), T::Ident);
    EXPECT_EQ(ctx.tokenText, "b");
    EXPECT_EQ(ctx.column, 5);
    putBack(ctx);
    EXPECT_EQ(ctx.tokenText, "a");
    EXPECT_EQ(ctx.column, 1);
    EXPECT_EQ(nextToken(ctx), T::Ident);
    // This read goes over two blanks at the end of the first line and two on the second before it
    // finds the end. The last one is the tab, hence line index 1 and column 2. Unlike an end
    // reached without blanks, this one does change tokenText.
    EXPECT_EQ(nextToken(ctx), T::EndOfInput);
    EXPECT_EQ(ctx.tokenText, "\t");
    EXPECT_EQ(ctx.lineIndex, 1);
    EXPECT_EQ(ctx.column, 2);
    EXPECT_EQ(ctx.lineNumber, 2);
    // The token before the end is still the one put back to.
    putBack(ctx);
    EXPECT_EQ(ctx.tokenText, "b");
}

TEST(Lexer, OverrideNames) {
    EXPECT_STREQ(overrideOperatorName(T::Add), "Add");
    EXPECT_STREQ(overrideOperatorName(T::Assign), "Assign");
    EXPECT_STREQ(overrideOperatorName(T::Assign_Div), "Assign_Div");
    EXPECT_STREQ(overrideOperatorName(T::GreaterEqual), "GreaterEqual");
    // Codes without an override name, among them some operators, give the text "Null" and not a
    // null pointer, so the result can be compared as a string.
    for (int code : {T::And, T::Or, T::Assign_Mod, T::Assign_Exp, T::Not, T::Ident, T::Dot})
        EXPECT_STREQ(overrideOperatorName(code), "Null") << code;
}

} // namespace

// Random pieces of name, number and operator characters: the first-character
// plans (names straight to the keyword and identifier checks) answer as the
// classes offered in order do.
TEST(Lexer, ClassifyAgreesWithTheClassesInOrderOnRandomPieces) {
    const ScriptLexer& lexer = ScriptLexer::instance();
    // The characters are chosen to build names, numbers, operators and mixtures of them. A piece
    // has 1 to 9 characters, since the remainder of a division by 9 is 0 to 8.
    const std::string alphabet = "abcdefnorsuvwxyzABZ_019.-+=#\"@ \t";
    std::mt19937 rng(777);
    for (int i = 0; i < 20000; ++i) {
        std::string piece;
        const int n = 1 + static_cast<int>(rng() % 9);
        for (int k = 0; k < n; ++k) piece += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(lexer.classify(piece), lexer.classifyInOrder(piece)) << piece;
    }
    // Random letters seldom spell a whole keyword, so some are given here, next to words such as
    // newx and breaks that merely begin with one.
    for (const char* word : {"var", "virtual", "new", "newx", "__exit", "__pause", "breaks", "return", "_", "i1"})
        EXPECT_EQ(lexer.classify(std::string(word)), lexer.classifyInOrder(word)) << word;
}

// The keyword check against the list of the 20 keywords: every keyword, and
// texts one character off from one (shorter, longer, changed), answered by
// membership in the list.
TEST(Lexer, KeywordCheckAnswersByTheList) {
    const std::set<std::string> keywords = {"var",      "class", "public",  "protected",   "private", "func",
                                            "return",   "if",    "else",    "while",       "for",     "break",
                                            "continue", "switch", "case",   "default",     "__importdll",
                                            "__importdllfunction", "__pause", "__exit"};
    std::vector<std::string> texts;
    for (const std::string& k : keywords) {
        texts.push_back(k);
        texts.push_back(k.substr(0, k.size() - 1));
        texts.push_back(k + "s");
        texts.push_back(k.substr(1));
        for (size_t i = 0; i < k.size(); ++i) {
            std::string changed = k;
            changed[i] = changed[i] == 'a' ? 'b' : 'a';
            texts.push_back(changed);
        }
    }
    for (const char* other : {"", "v", "f", "fo", "i", "in", "new", "virtual", "Main", "VAR", "_", "__"})
        texts.emplace_back(other);
    for (const std::string& t : texts) {
        EXPECT_EQ(isScriptKeyword(t), keywords.count(t) == 1) << t;
        // The keyword's place gives its text back; other texts have none.
        const int index = scriptKeywordIndex(t);
        if (keywords.count(t) == 1) {
            ASSERT_GE(index, 0) << t;
            ASSERT_LT(index, ScriptKeywordCount) << t;
            EXPECT_EQ(scriptKeyword(index), t);
        } else {
            EXPECT_EQ(index, -1) << t;
        }
    }
    std::set<int> places;
    for (const std::string& k : keywords) places.insert(scriptKeywordIndex(k));
    EXPECT_EQ(places.size(), keywords.size());
    EXPECT_EQ(static_cast<int>(keywords.size()), ScriptKeywordCount);
}

// classifyScanned answers names, integers and pieces of one or two
// characters from its own tables: every piece of one or two bytes, with the
// flags the scan works out, classifies as the classes offered in order do.
TEST(Lexer, ScannedShortPiecesClassifyAsTheClassesInOrder) {
    const ScriptLexer& lexer = ScriptLexer::instance();
    const auto scannedCode = [&](const std::string& piece) {
        bool nameChars = true;
        bool digits = true;
        for (size_t i = 0; i < piece.size(); ++i) {
            const auto c = static_cast<unsigned char>(piece[i]);
            nameChars = nameChars && lexer.isNameChar(c);
            digits = digits && ((c >= '0' && c <= '9') || (i == 0 && c == '-'));
        }
        return lexer.classifyScanned(piece, nameChars, digits);
    };
    for (int first = 1; first < 256; ++first) {
        const std::string one(1, static_cast<char>(first));
        ASSERT_EQ(scannedCode(one), lexer.classifyInOrder(one)) << first;
        for (int second = 1; second < 256; ++second) {
            const std::string two = one + static_cast<char>(second);
            ASSERT_EQ(scannedCode(two), lexer.classifyInOrder(two)) << first << " " << second;
        }
    }
}

// A saved lexer state keeps every number and the text, short or long, and
// gives them back: saved from a state, assigned over an older save, and
// restored over a context's state.
TEST(Lexer, SavedStatesKeepEveryField) {
    const std::string texts[] = {"", "x", std::string(15, 'a'), std::string(16, 'b'), std::string(40, 'c')};
    SavedLexerState saved;
    CompileContext ctx;
    int32_t n = 1;
    for (const std::string& text : texts) {
        LexerState s;
        s.column = n++;
        s.lineIndex = n++;
        s.lineBase = -n++;
        s.lineNumber = n++;
        s.skippingSpace = n++;
        s.tokenText = text;
        saved = s;
        EXPECT_EQ(saved.column, s.column);
        EXPECT_EQ(saved.lineIndex, s.lineIndex);
        EXPECT_EQ(saved.lineBase, s.lineBase);
        EXPECT_EQ(saved.lineNumber, s.lineNumber);
        EXPECT_EQ(saved.skippingSpace, s.skippingSpace);
        EXPECT_EQ(saved.text(), text);
        ctx.tokenText = "an older, longer text than most";
        ctx.setLexer(saved);
        const LexerState back = ctx.lexer();
        EXPECT_EQ(back.column, s.column);
        EXPECT_EQ(back.lineIndex, s.lineIndex);
        EXPECT_EQ(back.lineBase, s.lineBase);
        EXPECT_EQ(back.lineNumber, s.lineNumber);
        EXPECT_EQ(back.skippingSpace, s.skippingSpace);
        EXPECT_EQ(back.tokenText, text);
    }
}

// Token texts read from the source are views of it: a line rewritten
// through the context, or the whole source cleared, must leave the texts of
// the last token, of the one before it and of every state kept aside as
// they were read, with the memo on and off (string literals and texts set
// by a parser are held by the context anyway).
TEST(Lexer, TokenTextsOutliveChangesOfTheSource) {
    struct Case {
        std::vector<std::string> lines;
        int reads;         // tokens read before the line is rewritten
        int rewritten;     // the line rewritten
        std::string last;  // text of the last token read
        std::string before; // text of the token before it
    };
    const Case cases[] = {
        {{"case 5 :"}, 2, 0, "5", "case"},
        {{"alpha beta"}, 2, 0, "beta", "alpha"},
        {{"x", "longer_than_sixteen_chars = 1;"}, 2, 1, "longer_than_sixteen_chars", "x"},
        {{"f(\"a@\"b\", c)"}, 3, 0, "a\"b", "("},
        {{"a;", "b"}, 3, 1, "b", ";"},
        {{"longer_than_sixteen_chars x"}, 2, 0, "x", "longer_than_sixteen_chars"},
    };
    for (bool memo : {true, false}) {
        const testcommon::ScopedSwitch<tokenMemoEnabled, setTokenMemoEnabled> setting(memo);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.lines[0] << " memo " << memo);
            CompileContext ctx;
            setSource(ctx, c.lines);
            for (int i = 0; i < c.reads; ++i) nextToken(ctx);
            ASSERT_EQ(ctx.tokenText, c.last);
            ASSERT_EQ(ctx.previous.text(), c.before);
            // States kept aside, then the line written over in place.
            const LexerState kept = ctx.lexer();
            const SavedLexerState keptPrevious = ctx.previous;
            ctx.setSourceLine(c.rewritten, std::string(c.lines[c.rewritten].size(), '#'));
            EXPECT_EQ(ctx.tokenText, c.last);
            EXPECT_EQ(ctx.previous.text(), c.before);
            EXPECT_EQ(std::string(ctx.tokenText.c_str()), c.last);
            ctx.source.clear();
            EXPECT_EQ(kept.tokenText, c.last);
            EXPECT_EQ(keptPrevious.text(), c.before);
            // Copies of the copies (texts held inline or at length).
            const SavedLexerState copied = keptPrevious;
            SavedLexerState assigned;
            assigned = copied;
            EXPECT_EQ(copied.text(), c.before);
            EXPECT_EQ(assigned.text(), c.before);
            // Put back: the text before comes back.
            putBack(ctx);
            EXPECT_EQ(ctx.tokenText, c.before);
            ctx.setLexer(kept);
            EXPECT_EQ(ctx.tokenText, c.last);
        }
    }
}
