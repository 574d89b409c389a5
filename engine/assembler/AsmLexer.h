// The assembly lexer: cuts the assembler's line store into tokens.
//
// Token classes are tried in a fixed order (quote, the single delimiter
// characters, blank, directive word, DataChunk, RetVal, integer, real,
// instruction word, identifier); a word spelled like a directive or a
// mnemonic is always that keyword. Line ends separate tokens but are not
// characters of the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace GADRY_SCRIPT {

class Assembler;
class SourceBuffer;

// Token codes of the assembly lexer. The numbers agree with the script
// lexer's where both have the token.
namespace AsmTokenCode {
constexpr int IntLit = 0;
constexpr int FloatLit = 1;
constexpr int StringLit = 3;
constexpr int Ident = 4;
constexpr int Colon = 5;
constexpr int LBracket = 6;
constexpr int RBracket = 7;
constexpr int Comma = 8;
constexpr int LBrace = 9;
constexpr int RBrace = 10;
constexpr int InstrWord = 12;
constexpr int DirectiveWord = 13;
constexpr int LParen = 14;
constexpr int RParen = 15;
constexpr int RetValWord = 18;
constexpr int Unknown = 19;
constexpr int Space = 21;
constexpr int EndOfInput = 22;
constexpr int Semicolon = 23;
constexpr int DataChunkWord = 29;
} // namespace AsmTokenCode

// One token class.
class AsmToken {
public:
    explicit AsmToken(std::string classText) : classText_(std::move(classText)) {}
    virtual ~AsmToken() = default;
    // Whether text belongs to the class; isQuote is set to true by the quote
    // class and to false by every other class.
    virtual bool match(std::string_view text, bool& isQuote) const = 0;
    virtual int code() const = 0;
    // Writes to out (room for 255) every byte b, 1 to 255, whose one-character
    // text the class accepts, in increasing order, and returns how many there
    // are. This one offers every byte to match; a class that knows its bytes
    // lists them directly.
    virtual size_t singleBytes(unsigned char* out) const;
    const std::string& classText() const noexcept { return classText_; }

private:
    std::string classText_;
};

// The process-wide ordered list of token classes.
const std::vector<std::unique_ptr<AsmToken>>& asmTokenClasses();

// A scan position in a line store with the text of the last token.
struct AsmLexPosition {
    int32_t lineIndex = 0;
    int32_t column = 0;
    std::string tokenText;
};

// Result of scanLexToken when the text ends inside a string literal.
constexpr int AsmUnterminatedString = -1;

// Reads the next token from pos in lines: stores its text in pos.tokenText,
// advances pos past it and returns its code, or AsmUnterminatedString
// (without raising an error) when the text ends inside a string literal.
int scanLexToken(const SourceBuffer& lines, AsmLexPosition& pos);

// Reads the next token at the assembler's scan position (lineIndex, column),
// stores its text in tokenText and returns its code. The end of the text
// inside a string literal is the fatal error "expect \"".
int nextToken(Assembler& assembler);

// The character n places after the scan position, counting across line ends
// (a line end is no character); 0 when the text ends first.
char peekChar(const Assembler& assembler, int n);

class AsmCommand;
// What InstructionRegistry::instance().find(word) returns, from a hash table
// of the registry's names (first entry of a name wins, as in find).
AsmCommand* registryCommandOf(std::string_view word);

// A token cut from a text that holds no line end (a code line's operand
// list or a declared name): the code nextToken gives for the same
// characters and the token's characters. A string literal's text lies
// between its quotes with its '@' escapes still in (escaped tells whether it
// has any); command is the registry entry of a word (null otherwise).
struct AsmTextToken {
    int code = AsmTokenCode::EndOfInput;
    std::string_view text;
    AsmCommand* command = nullptr;
    bool escaped = false;
};

// What scanTextToken gives for a text that cannot stand in a line of the
// assembly text as it is (a NUL byte) or a string literal it ends in.
constexpr int AsmUnreadableText = -3;

// Reads the token of text at pos, moving pos past it: the code (EndOfInput
// at the end of the text, AsmUnreadableText as above) with the token in
// token.
int scanTextToken(std::string_view text, size_t& pos, AsmTextToken& token);

// The text of a string literal token with its escapes taken out.
void unescapeStringToken(const AsmTextToken& token, std::string& out);

// Classifies a whole word as the lexer does after cutting it.
int classifyWord(std::string_view word);
// The same answer found by offering the word to every class of
// asmTokenClasses() in order.
int classifyWordInOrder(std::string_view word);

} // namespace GADRY_SCRIPT
