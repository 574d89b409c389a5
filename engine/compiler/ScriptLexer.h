// The script lexer: token codes, the ordered token classes and the reading
// operations that every parser of the compiler uses.
//
// Tokens are read on demand from the context's SourceBuffer. nextToken
// returns the code of the token and leaves its text in ctx.tokenText and its
// line number in ctx.lineNumber. Before each read the lexer state is copied
// into ctx.previous, so one token can be put back with putBack(ctx).
#pragma once

#include <array>
#include <cstdint>

#include <string>
#include <string_view>
#include <vector>

namespace GADRY_SCRIPT {

class CompileContext;

// Token codes of the script lexer.
namespace ScriptTok {
enum Code : int {
    IntLit = 0,
    FloatLit = 1,
    StringLit = 3,
    Ident = 4,
    Colon = 5,
    LBracket = 6,
    RBracket = 7,
    Comma = 8,
    LBrace = 9,
    RBrace = 10,
    LParen = 14,
    RParen = 15,
    Unknown = 19,
    Space = 21,
    EndOfInput = 22,
    Semicolon = 23,
    Define = 25,
    Keyword = 26,
    Dot = 27,
    New = 28,
    Virtual = 43,
    Add = 44,
    Sub = 45,
    Mul = 46,
    Div = 47,
    Mod = 48,
    Exp = 49,
    Inc = 51,
    Dec = 52,
    Assign_Add = 53,
    Assign_Sub = 54,
    Assign_Mul = 55,
    Assign_Div = 56,
    Assign_Mod = 57,
    Assign_Exp = 58,
    And = 60,
    Or = 61,
    Not = 62,
    Equal = 63,
    NotEqual = 64,
    Less = 65,
    Greater = 67,
    LessEqual = 68,
    GreaterEqual = 69,
    Assign = 70,
};
} // namespace ScriptTok

// One token class. match tells whether a text is a token of this class and
// sets isQuote when the class is the string-quote class (cleared otherwise).
class ScriptToken {
public:
    explicit ScriptToken(std::string text, int code) : text_(std::move(text)), code_(code) {}
    virtual ~ScriptToken() = default;
    virtual bool match(const std::string& text, bool& isQuote) const = 0;
    int code() const { return code_; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    int code_;
};

// Accepts a text whose first character is the token's character (the space
// token also accepts a tab).
class CharToken : public ScriptToken {
public:
    using ScriptToken::ScriptToken;
    bool match(const std::string& text, bool& isQuote) const override;
};

// Accepts a text starting with a double quote.
class QuoteToken : public ScriptToken {
public:
    using ScriptToken::ScriptToken;
    bool match(const std::string& text, bool& isQuote) const override;
};

// Accepts exactly the token's text.
class ExactToken : public ScriptToken {
public:
    using ScriptToken::ScriptToken;
    bool match(const std::string& text, bool& isQuote) const override;
};

// Accepts what a word check accepts (keyword table, integer, float, identifier).
class WordToken : public ScriptToken {
public:
    using Check = bool (*)(std::string_view);
    WordToken(std::string text, int code, Check check) : ScriptToken(std::move(text), code), check_(check) {}
    bool match(const std::string& text, bool& isQuote) const override;
    bool accepts(std::string_view text) const { return check_(text); }
    Check check() const { return check_; }

private:
    Check check_;
};

// The process-wide registry of token classes, in classification order.
class ScriptLexer {
public:
    static const ScriptLexer& instance();
    const std::vector<const ScriptToken*>& tokens() const { return tokens_; }
    // Whether a single character is a separator (a character or quote class
    // accepts it on its own).
    bool isSeparator(unsigned char c) const { return separator_[c]; }
    // Code of the first class accepting a whole piece, or ScriptTok::Unknown.
    int classify(const std::string& piece) const;
    int classify(std::string_view piece) const;
    // classify of the one-character piece c (c != 0), from a table.
    int classifyChar(unsigned char c) const { return singleCharCode_[c]; }
    // The same answer found by offering the piece to every class in order
    // (what classify computes from its tables).
    int classifyInOrder(const std::string& piece) const;
    // classify of a piece the scan has looked at character by character:
    // nameChars tells whether every character may stand in an identifier
    // after its first, digits whether the piece is an integer text (digits,
    // a "-" only in front). Names and digit-led integers are answered from
    // that; other pieces go to classify.
    int classifyScanned(std::string_view piece, bool nameChars, bool digits) const {
        const unsigned char first = static_cast<unsigned char>(piece[0]);
        if (const unsigned char plan = wordPlan_[first]) {
            if ((plan & 2) && isKeywordPiece(piece)) return ScriptTok::Keyword;
            return nameChars ? static_cast<int>(ScriptTok::Ident) : static_cast<int>(ScriptTok::Unknown);
        }
        if (digits && integerFirst_[first]) return ScriptTok::IntLit;
        return classifyOperator(piece);
    }
    // Whether c may stand in an identifier after its first character.
    bool isNameChar(unsigned char c) const { return nameChar_[c]; }

    ScriptLexer(const ScriptLexer&) = delete;
    ScriptLexer& operator=(const ScriptLexer&) = delete;
    ~ScriptLexer();

private:
    ScriptLexer();
    std::vector<const ScriptToken*> tokens_;
    // The classes tokens_ points to, by kind.
    std::vector<QuoteToken> quoteTokens_;
    std::vector<CharToken> charTokens_;
    std::vector<ExactToken> exactTokens_;
    std::vector<WordToken> wordTokens_;
    bool separator_[256];

    // Tables behind classify. Classes that look only at the first character
    // (quote and character classes) give, per character, the position of the
    // first one accepting it; exact texts are kept by first character; the
    // word checks in class order.
    struct ExactEntry {
        std::string text;
        int position;
        int code;
    };
    struct WordEntry {
        const WordToken* token;
        int position;
        // First characters a text the check accepts can begin with (all,
        // for a check not known here).
        std::array<bool, 256> mayStart;
    };
    int firstCharPosition_[256];
    int firstCharCode_[256];
    std::vector<ExactEntry> exactByFirst_[256];
    std::vector<WordEntry> words_;
    // classify of every one-character piece.
    int singleCharCode_[256];
    // Per first character, the second characters of up to two exact texts
    // of two characters beginning with it (0: none) and classify of each
    // such text ("+=", "==", ...).
    struct PairCodes {
        unsigned char second[2];
        int8_t code[2];
    };
    PairCodes pairCodes_[256];
    // First characters whose pieces only the keyword check (when it may
    // begin with the character) and then the identifier check can accept:
    // bit 1 the identifier check applies, bit 2 the keyword check before it.
    unsigned char wordPlan_[256];
    // Characters an identifier may hold after its first.
    bool nameChar_[256];
    // First characters whose integer texts no class before the integer
    // check accepts (digits: no character, exact or keyword class begins
    // with one).
    bool integerFirst_[256];
    static bool isKeywordPiece(std::string_view piece);
    // classify of a non-empty piece, pieces of one character and the exact
    // texts of two answered from tables.
    int classifyOperator(std::string_view piece) const;
};

// The override name of an operator token ("Add" for "+", ... "Assign" for
// "="), or "Null" for a token that cannot be overridden.
const char* overrideOperatorName(int tokenCode);

// Whether text is one of the 20 keywords.
bool isScriptKeyword(const std::string& text);
constexpr int ScriptKeywordCount = 20;
// The keyword's place in the keyword table (0 .. ScriptKeywordCount - 1),
// or -1 for a text that is no keyword; scriptKeyword gives the text back.
int scriptKeywordIndex(std::string_view text);
std::string_view scriptKeyword(int index);

// Reads the next token; returns its code. A token read before from the same
// position of the same text is taken from ctx.tokenMemo.
int nextToken(CompileContext& ctx);
// Reads the next token by scanning the text, never from the memo (what
// nextToken does on its first read of a position).
int scanNextToken(CompileContext& ctx);
// Whether nextToken uses the memo (on by default; the tests compare both).
void setTokenMemoEnabled(bool on);
bool tokenMemoEnabled();
// Puts the last token back: the current lexer state becomes ctx.previous.
void putBack(CompileContext& ctx);
// The code of the next token, leaving the lexer as nextToken followed by
// putBack does (the position where it was, ctx.previous the state there);
// a token read before from this position is not scanned again.
int peekToken(CompileContext& ctx);
// The character n positions after the scan position, counting on into the
// following lines (line ends are not characters); 0 past the last line.
char peekChar(const CompileContext& ctx, int n);
// Moves the scan position to the start of the next line (the rest of the
// current line is passed over).
void skipRestOfLine(CompileContext& ctx);

} // namespace GADRY_SCRIPT
