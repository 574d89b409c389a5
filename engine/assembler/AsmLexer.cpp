#include "assembler/AsmLexer.h"

#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "assembler/NameHash.h"
#include "assembler/WordChecks.h"
#include "compiler/SourceBuffer.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace {

using namespace AsmTokenCode;

// Accepts a text whose first character is one given character.
class FirstCharToken : public AsmToken {
public:
    FirstCharToken(char c, int code, bool quote = false)
        : AsmToken(quote ? std::string("\"") : std::string(1, c)), char_(c), code_(code), quote_(quote) {}
    bool match(std::string_view text, bool& isQuote) const override {
        isQuote = quote_;
        return !text.empty() && text[0] == char_;
    }
    int code() const override { return code_; }
    size_t singleBytes(unsigned char* out) const override {
        if (char_ == '\0') return 0;
        out[0] = static_cast<unsigned char>(char_);
        return 1;
    }

private:
    char char_;
    int code_;
    bool quote_;
};

class BlankToken : public AsmToken {
public:
    BlankToken() : AsmToken(" ") {}
    bool match(std::string_view text, bool& isQuote) const override {
        isQuote = false;
        return !text.empty() && (text[0] == ' ' || text[0] == '\t');
    }
    int code() const override { return Space; }
    size_t singleBytes(unsigned char* out) const override {
        out[0] = '\t';
        out[1] = ' ';
        return 2;
    }
};

// Looks the word up in the instruction registry: the command kind of the
// entry that InstructionRegistry::find returns, or -1 when there is none.
// The registry only grows (at library initialisation), so the answers of
// its linear walk are kept in a hash table, filled again whenever the
// number of entries has changed.
struct RegistryWord {
    int kind;
    AsmCommand* command;
};
// The names grouped by first character, each group in registry order so that
// the first entry of a name is found first, behind a mask per first
// character of the lengths (MaxShort and longer counted together) its names
// have: most words of a text are no name and stop at the mask. The groups
// lie one after the other in one array, group c from start[c] to
// start[c + 1]; the names are the commands' own (kept for the process).
struct RegistryTable {
    static constexpr size_t MaxShort = 31;
    struct Named {
        std::string_view name;
        RegistryWord word;
    };
    const std::vector<AsmCommand*>* entries = nullptr;
    size_t knownEntries = static_cast<size_t>(-1);
    uint32_t lengths[256] = {};
    uint32_t start[257] = {};
    std::vector<Named> named;

    void rebuild() {
        for (uint32_t& mask : lengths) mask = 0;
        uint32_t count[256] = {};
        for (AsmCommand* entry : *entries) {
            const std::string& name = entry->nameRef();
            if (!name.empty()) ++count[static_cast<unsigned char>(name[0])];
        }
        uint32_t at = 0;
        for (int c = 0; c < 256; ++c) {
            start[c] = at;
            at += count[c];
            count[c] = start[c];  // from here on: where the group's next name goes
        }
        start[256] = at;
        named.assign(at, Named{});
        for (AsmCommand* entry : *entries) {
            const std::string& name = entry->nameRef();
            if (name.empty()) continue;
            const unsigned char first = static_cast<unsigned char>(name[0]);
            lengths[first] |= uint32_t{1} << (name.size() < MaxShort ? name.size() : MaxShort);
            named[count[first]++] = Named{name, RegistryWord{entry->commandKind(), entry}};
        }
        knownEntries = entries->size();
    }
};

RegistryTable& registryTable() {
    static RegistryTable table;
    if (table.entries == nullptr) table.entries = &InstructionRegistry::instance().entries();
    return table;
}

// registryWordOf for a word that is not empty.
inline const RegistryWord* registryWordOfNonEmpty(RegistryTable& table, const char* text, size_t size) {
    if (table.knownEntries != table.entries->size()) table.rebuild();
    const unsigned char first = static_cast<unsigned char>(text[0]);
    constexpr size_t MaxShort = RegistryTable::MaxShort;
    if ((table.lengths[first] & (uint32_t{1} << (size < MaxShort ? size : MaxShort))) == 0) return nullptr;
    const RegistryTable::Named* const end = table.named.data() + table.start[first + 1];
    for (const RegistryTable::Named* n = table.named.data() + table.start[first]; n != end; ++n) {
        if (n->name.size() != size) continue;
        const char* a = n->name.data();
        size_t i = 1;  // the first characters agree
        while (i < size && a[i] == text[i]) ++i;
        if (i == size) return &n->word;
    }
    return nullptr;
}

const RegistryWord* registryWordOf(std::string_view text) {
    RegistryTable& table = registryTable();
    if (text.empty()) {
        // Only an empty name matches an empty word (never registered).
        for (AsmCommand* entry : *table.entries)
            if (entry->name().empty()) {
                static RegistryWord empty;
                empty = RegistryWord{entry->commandKind(), entry};
                return &empty;
            }
        return nullptr;
    }
    return registryWordOfNonEmpty(table, text.data(), text.size());
}
int registryKindOf(std::string_view text) {
    const RegistryWord* word = registryWordOf(text);
    return word ? word->kind : -1;
}

class DirectiveToken : public AsmToken {
public:
    DirectiveToken() : AsmToken("") {}
    bool match(std::string_view text, bool& isQuote) const override {
        isQuote = false;
        return registryKindOf(text) == 1;
    }
    int code() const override { return DirectiveWord; }
};

class InstrToken : public AsmToken {
public:
    InstrToken() : AsmToken("Instr") {}
    bool match(std::string_view text, bool& isQuote) const override {
        isQuote = false;
        return registryKindOf(text) == 0;
    }
    int code() const override { return InstrWord; }
};

class ExactToken : public AsmToken {
public:
    ExactToken(const char* word, int code) : AsmToken(word), code_(code) {}
    bool match(std::string_view text, bool& isQuote) const override {
        isQuote = false;
        return text == classText();
    }
    int code() const override { return code_; }

private:
    int code_;
};

class CheckToken : public AsmToken {
public:
    using Check = bool (*)(std::string_view) noexcept;
    CheckToken(const char* name, Check check, int code) : AsmToken(name), check_(check), code_(code) {}
    bool match(std::string_view text, bool& isQuote) const override {
        isQuote = false;
        return check_(text);
    }
    int code() const override { return code_; }

private:
    Check check_;
    int code_;
};

std::vector<std::unique_ptr<AsmToken>> makeTokenClasses() {
    std::vector<std::unique_ptr<AsmToken>> list;
    list.push_back(std::make_unique<FirstCharToken>('"', StringLit, true));
    list.push_back(std::make_unique<FirstCharToken>(',', Comma));
    list.push_back(std::make_unique<FirstCharToken>(':', Colon));
    list.push_back(std::make_unique<FirstCharToken>('[', LBracket));
    list.push_back(std::make_unique<FirstCharToken>(']', RBracket));
    list.push_back(std::make_unique<FirstCharToken>('(', LParen));
    list.push_back(std::make_unique<FirstCharToken>(')', RParen));
    list.push_back(std::make_unique<FirstCharToken>('{', LBrace));
    list.push_back(std::make_unique<FirstCharToken>('}', RBrace));
    // ';' is a delimiter like the others and ends every statement.
    list.push_back(std::make_unique<FirstCharToken>(';', Semicolon));
    list.push_back(std::make_unique<BlankToken>());
    list.push_back(std::make_unique<DirectiveToken>());
    list.push_back(std::make_unique<ExactToken>("DataChunk", DataChunkWord));
    list.push_back(std::make_unique<ExactToken>("RetVal", RetValWord));
    list.push_back(std::make_unique<CheckToken>("Int", &isIntegerText, IntLit));
    list.push_back(std::make_unique<CheckToken>("Float", &isFloatText, FloatLit));
    list.push_back(std::make_unique<InstrToken>());
    list.push_back(std::make_unique<CheckToken>("Ident", &isIdentifierText, Ident));
    return list;
}

// The classes that single characters are offered to: the quote, the nine
// delimiter characters and the blank.
constexpr size_t SingleCharClasses = 11;

// What the single-character classes make of each byte, worked out once from
// the class list: the code of the first class that accepts it (with a flag
// for the quote), or NotDelimiter.
constexpr int NotDelimiter = -2;
struct CharClass {
    int code = NotDelimiter;
    bool quote = false;
};

const std::array<CharClass, 256>& charClasses() {
    static const std::array<CharClass, 256> table = [] {
        std::array<CharClass, 256> t{};
        const auto& classes = asmTokenClasses();
        // A byte goes to the first class, in order, that accepts it; the
        // classes name the bytes they accept, so only those are offered.
        unsigned char bytes[255];
        for (size_t k = 0; k < SingleCharClasses && k < classes.size(); ++k) {
            const size_t n = classes[k]->singleBytes(bytes);
            for (size_t i = 0; i < n; ++i) {
                const unsigned char b = bytes[i];
                if (t[b].code != NotDelimiter) continue;
                const char c = static_cast<char>(b);
                bool quote = false;
                if (classes[k]->match(std::string_view(&c, 1), quote)) {
                    t[b].code = classes[k]->code();
                    t[b].quote = quote;
                }
            }
        }
        return t;
    }();
    return table;
}

// Reads a string literal whose opening quote is at (lineIndex, column);
// leaves the position after the closing quote. False when the text ends
// first.
bool scanStringLiteral(const SourceBuffer& lines, int32_t& lineIndex, int32_t& column, std::string& tokenText) {
    tokenText.clear();
    ++column;  // the opening quote
    const char* line = lines.line(lineIndex);
    bool escaped = false;
    for (;;) {
        char c = line[column];
        if (c == '\0') {
            if (lineIndex + 1 >= lines.lineCount) return false;
            ++lineIndex;
            column = 0;
            line = lines.line(lineIndex);
            continue;
        }
        ++column;
        if (escaped) {
            tokenText.push_back(c);
            escaped = false;
        } else if (c == '@') {
            escaped = true;
        } else if (c == '"') {
            return true;
        } else {
            tokenText.push_back(c);
        }
    }
}

} // namespace

AsmCommand* registryCommandOf(std::string_view word) {
    const RegistryWord* found = registryWordOf(word);
    return found ? found->command : nullptr;
}

size_t AsmToken::singleBytes(unsigned char* out) const {
    size_t n = 0;
    for (int b = 1; b < 256; ++b) {
        const char c = static_cast<char>(b);
        bool quote = false;
        if (match(std::string_view(&c, 1), quote)) out[n++] = static_cast<unsigned char>(b);
    }
    return n;
}

const std::vector<std::unique_ptr<AsmToken>>& asmTokenClasses() {
    static const std::vector<std::unique_ptr<AsmToken>> classes = makeTokenClasses();
    return classes;
}

int classifyWord(std::string_view word) {
    if (word.empty()) return Unknown;
    // The classes of makeTokenClasses in their order, each asked directly:
    // the single-character classes look at the first character only, and
    // the two registry classes share one lookup.
    const CharClass& first = charClasses()[static_cast<unsigned char>(word[0])];
    if (first.code != NotDelimiter) return first.code;
    const int kind = registryKindOf(word);
    if (kind == 1) return DirectiveWord;
    if (word == "DataChunk") return DataChunkWord;
    if (word == "RetVal") return RetValWord;
    // A number starts with a digit, '-' or (a real) '.'.
    const char f = word[0];
    if ((f >= '0' && f <= '9') || f == '-' || f == '.') {
        if (isIntegerText(word)) return IntLit;
        if (isFloatText(word)) return FloatLit;
    }
    if (kind == 0) return InstrWord;
    if (isIdentifierText(word)) return Ident;
    return Unknown;
}

int classifyWordInOrder(std::string_view word) {
    if (word.empty()) return Unknown;
    for (const auto& tokenClass : asmTokenClasses()) {
        bool quote = false;
        if (tokenClass->match(word, quote)) return tokenClass->code();
    }
    return Unknown;
}

namespace {

// What the scanner needs per byte besides its single-character class:
// whether the byte continues a word (no delimiter, no NUL) and whether an
// identifier may hold it, both worked out once from the classes and the
// identifier byte check.
constexpr uint8_t WordByte = 1;
constexpr uint8_t IdentifierByte = 2;

struct ScanTable {
    std::array<CharClass, 256> classes;
    uint8_t flags[256] = {};
};

const ScanTable* builtScanTable = nullptr;

const ScanTable& buildScanTable() {
    static const ScanTable table = [] {
        ScanTable t;
        t.classes = charClasses();
        for (int b = 1; b < 256; ++b) {
            uint8_t f = 0;
            if (t.classes[b].code == NotDelimiter) f |= WordByte;
            if (isIdentifierByte(static_cast<unsigned char>(b))) f |= IdentifierByte;
            t.flags[b] = f;
        }
        return t;
    }();
    builtScanTable = &table;
    return table;
}

// The table, built on first use (the check stays out of the callers'
// prologues).
inline const ScanTable& scanTable() { return builtScanTable != nullptr ? *builtScanTable : buildScanTable(); }

// classifyWord for a word the scanner cut (not empty, no delimiter in it);
// identifierBytes tells whether an identifier may hold every byte of it.
// command receives the registry entry of the word (null when none).
int classifyScanned(const char* text, size_t size, bool identifierBytes, AsmCommand*& command) {
    const RegistryWord* word = registryWordOfNonEmpty(registryTable(), text, size);
    command = word ? word->command : nullptr;
    const int kind = word ? word->kind : -1;
    if (kind == 1) return DirectiveWord;
    const char f = text[0];
    if (size == 9 && f == 'D' && std::memcmp(text, "DataChunk", 9) == 0) return DataChunkWord;
    if (size == 6 && f == 'R' && std::memcmp(text, "RetVal", 6) == 0) return RetValWord;
    const bool digit = f >= '0' && f <= '9';
    if (digit || f == '-' || f == '.') {
        const std::string_view w(text, size);
        if (isIntegerText(w)) return IntLit;
        if (isFloatText(w)) return FloatLit;
    }
    if (kind == 0) return InstrWord;
    if (identifierBytes && !digit) return Ident;
    return Unknown;
}

// scanLexToken on a position held in three variables; command receives the
// registry entry of a word token (null for any other token).
int scanToken(const SourceBuffer& lines, int32_t& lineIndex, int32_t& column, std::string& tokenText,
              AsmCommand*& command) {
    const ScanTable& table = scanTable();
    command = nullptr;
    // The position in locals, stored back before every return.
    int32_t li = lineIndex;
    int32_t col = column;
    const int32_t count = lines.lineCount;
    for (;;) {  // one round per line end passed
        if (li >= count || li < 0) {
            lineIndex = li;
            column = col;
            tokenText.clear();
            return EndOfInput;
        }
        const char* line = lines.line(li);
        if (line[col] == '\0') {
            if (li + 1 >= count) {
                lineIndex = li;
                column = col;
                tokenText.clear();
                return EndOfInput;
            }
            ++li;
            col = 0;
            line = lines.line(li);
            if (line[0] == '\0') {
                // An empty line reached from the line before it: an empty word.
                lineIndex = li;
                column = col;
                tokenText.clear();
                return Unknown;
            }
        }
        if (table.classes[static_cast<unsigned char>(line[col])].code == Space) {
            // A run of blanks is passed over; the token after it (or the
            // line end) is read in the same round.
            do ++col;
            while (table.classes[static_cast<unsigned char>(line[col])].code == Space);
            if (line[col] == '\0') continue;
        }
        // line[col] is neither a blank nor the end of the line.
        const unsigned char* first = reinterpret_cast<const unsigned char*>(line) + col;
        const unsigned char* p = first;
        uint8_t all = IdentifierByte;
        for (uint8_t f; ((f = table.flags[*p]) & WordByte) != 0; ++p) all &= f;
        lineIndex = li;
        if (p != first) {
            const size_t size = static_cast<size_t>(p - first);
            column = col + static_cast<int32_t>(size);
            tokenText.assign(reinterpret_cast<const char*>(first), size);
            return classifyScanned(tokenText.data(), size, all != 0, command);
        }
        const unsigned char c = *p;
        const CharClass& k = table.classes[c];
        if (k.quote) {
            column = col;
            return scanStringLiteral(lines, lineIndex, column, tokenText) ? StringLit : AsmUnterminatedString;
        }
        column = col + 1;
        if (tokenText.size() == 1) tokenText[0] = static_cast<char>(c);
        else tokenText.assign(1, static_cast<char>(c));
        return k.code;
    }
}

} // namespace

int scanTextToken(std::string_view text, size_t& pos, AsmTextToken& token) {
    const ScanTable& table = scanTable();
    const size_t size = text.size();
    const char* base = text.data();
    token.command = nullptr;
    token.escaped = false;
    size_t p = pos;
    while (p < size && table.classes[static_cast<unsigned char>(base[p])].code == Space) ++p;
    if (p >= size) {
        pos = p;
        token.text = std::string_view();
        return token.code = EndOfInput;
    }
    const unsigned char* first = reinterpret_cast<const unsigned char*>(base) + p;
    const unsigned char* end = reinterpret_cast<const unsigned char*>(base) + size;
    const unsigned char* q = first;
    uint8_t all = IdentifierByte;
    for (uint8_t f; q != end && ((f = table.flags[*q]) & WordByte) != 0; ++q) all &= f;
    if (q != first) {
        const size_t n = static_cast<size_t>(q - first);
        pos = p + n;
        token.text = std::string_view(base + p, n);
        return token.code = classifyScanned(base + p, n, all != 0, token.command);
    }
    const unsigned char c = *first;
    if (c == '\0') return token.code = AsmUnreadableText;
    const CharClass& k = table.classes[c];
    if (k.quote) {
        // The literal up to its closing quote, '@' escaping the next byte.
        size_t i = p + 1;
        bool escaped = false;
        for (; i < size; ++i) {
            const char b = base[i];
            if (b == '\0') return token.code = AsmUnreadableText;
            if (escaped) escaped = false;
            else if (b == '@') escaped = token.escaped = true;
            else if (b == '"') break;
        }
        if (i >= size) return token.code = AsmUnreadableText;
        token.text = std::string_view(base + p + 1, i - p - 1);
        pos = i + 1;
        return token.code = StringLit;
    }
    pos = p + 1;
    token.text = std::string_view(base + p, 1);
    return token.code = k.code;
}

void unescapeStringToken(const AsmTextToken& token, std::string& out) {
    if (!token.escaped) {
        out.assign(token.text.data(), token.text.size());
        return;
    }
    out.clear();
    bool escaped = false;
    for (char c : token.text) {
        if (!escaped && c == '@') {
            escaped = true;
            continue;
        }
        escaped = false;
        out.push_back(c);
    }
}

int scanLexToken(const SourceBuffer& lines, AsmLexPosition& pos) {
    AsmCommand* command = nullptr;
    return scanToken(lines, pos.lineIndex, pos.column, pos.tokenText, command);
}

int nextToken(Assembler& assembler) {
    int code = scanToken(assembler.lines, assembler.lineIndex, assembler.column, assembler.tokenText,
                         assembler.tokenCommand);
    ++assembler.tokenNumber;
    if (code == AsmUnterminatedString) fatalError("expect \"");
    return code;
}

char peekChar(const Assembler& assembler, int n) {
    const SourceBuffer& lines = assembler.lines;
    int lineIndex = assembler.lineIndex;
    if (lineIndex < 0 || lineIndex >= lines.lineCount || n < 0) return 0;
    const char* p = lines.line(lineIndex) + assembler.column;
    for (;;) {
        if (*p == '\0') {
            if (++lineIndex >= lines.lineCount) return 0;
            p = lines.line(lineIndex);
            continue;
        }
        if (n == 0) return *p;
        --n;
        ++p;
    }
}

} // namespace GADRY_SCRIPT
