#include "compiler/ScriptLexer.h"

#include <cassert>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "assembler/WordChecks.h"
#include "compiler/CompileContext.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

// Looks at the first character only, so ";x" matches ";" too. The blank's class also takes a tab,
// which therefore gets the code Space.
bool CharToken::match(const std::string& text, bool& isQuote) const {
    isQuote = false;
    if (text.empty()) return false;
    char c = text[0];
    if (c == this->text()[0]) return true;
    return code() == ScriptTok::Space && c == '\t';
}

// isQuote is set even when the text does not match, so the return value alone tells whether it
// did.
bool QuoteToken::match(const std::string& text, bool& isQuote) const {
    isQuote = true;
    return !text.empty() && text[0] == '"';
}

bool ExactToken::match(const std::string& text, bool& isQuote) const {
    isQuote = false;
    return text == this->text();
}

bool WordToken::match(const std::string& text, bool& isQuote) const {
    isQuote = false;
    return check_(text);
}

namespace {

using namespace std::string_view_literals;

// The length limits, the mask and the first characters used by ScriptLexer are all derived from
// this table, so a new keyword needs an entry here only. "new" and "virtual" are not in it: they
// are exact texts with codes of their own, and isScriptKeyword is false for them.
constexpr std::string_view keywordTable[] = {
    "var"sv,   "class"sv, "public"sv,   "protected"sv, "private"sv,     "func"sv,
    "return"sv, "if"sv,   "else"sv,     "while"sv,     "for"sv,         "break"sv,
    "continue"sv, "switch"sv, "case"sv, "default"sv,   "__importdll"sv, "__importdllfunction"sv,
    "__pause"sv, "__exit"sv,
};

// Gives the longest or the shortest keyword length, at present 19 ("__importdllfunction") and 2
// ("if").
constexpr size_t keywordLength(bool longest) {
    size_t n = keywordTable[0].size();
    for (std::string_view k : keywordTable) n = longest ? (k.size() > n ? k.size() : n) : (k.size() < n ? k.size() : n);
    return n;
}

// Per first character, the lengths of the keywords beginning with it (bit n
// for length n): most names are turned away by one look.
struct KeywordLengths {
    uint32_t mask[256] = {};
    constexpr KeywordLengths() {
        for (std::string_view k : keywordTable) mask[static_cast<unsigned char>(k[0])] |= uint32_t{1} << k.size();
    }
};
constexpr KeywordLengths keywordLengths;
static_assert(keywordLength(true) < 32, "keyword lengths fit the mask");

// The keywords by first character: the table's indexes, in table order,
// of those beginning with it (at most four share one).
struct KeywordsByFirst {
    static constexpr int Most = 4;
    uint8_t index[256][Most] = {};
    uint8_t count[256] = {};
    constexpr KeywordsByFirst() {
        for (size_t i = 0; i < std::size(keywordTable); ++i) {
            const auto c = static_cast<unsigned char>(keywordTable[i][0]);
            index[c][count[c]++] = static_cast<uint8_t>(i);
        }
    }
};
constexpr KeywordsByFirst keywordsByFirst;
static_assert(std::size(keywordTable) == ScriptKeywordCount, "the keyword count matches the table");
static_assert(std::size(keywordTable) < 256, "keyword indexes fit a byte");

int keywordIndex(std::string_view text) {
    if (text.size() < keywordLength(false) || text.size() > keywordLength(true)) return -1;
    const auto first = static_cast<unsigned char>(text[0]);
    if ((keywordLengths.mask[first] & (uint32_t{1} << text.size())) == 0) return -1;
    for (int i = 0; i < keywordsByFirst.count[first]; ++i) {
        const int index = keywordsByFirst.index[first][i];
        const std::string_view k = keywordTable[index];
        if (k.size() == text.size() && std::memcmp(k.data(), text.data(), k.size()) == 0) return index;
    }
    return -1;
}

bool keywordCheck(std::string_view text) { return keywordIndex(text) >= 0; }

} // namespace

bool isScriptKeyword(const std::string& text) { return keywordCheck(text); }

int scriptKeywordIndex(std::string_view text) { return keywordIndex(text); }

std::string_view scriptKeyword(int index) { return keywordTable[index]; }

// Codes without a case here, such as And, Or, Assign_Mod and Assign_Exp, give the text "Null" and
// not a null pointer.
const char* overrideOperatorName(int tokenCode) {
    using namespace ScriptTok;
    switch (tokenCode) {
    case Add: return "Add";
    case Sub: return "Sub";
    case Mul: return "Mul";
    case Div: return "Div";
    case Mod: return "Mod";
    case Exp: return "Exp";
    case Inc: return "Inc";
    case Dec: return "Dec";
    case Assign_Add: return "Assign_Add";
    case Assign_Sub: return "Assign_Sub";
    case Assign_Mul: return "Assign_Mul";
    case Assign_Div: return "Assign_Div";
    case Equal: return "Equal";
    case NotEqual: return "NotEqual";
    case Less: return "Less";
    case Greater: return "Greater";
    case LessEqual: return "LessEqual";
    case GreaterEqual: return "GreaterEqual";
    case Assign: return "Assign";
    default: return "Null";
    }
}

ScriptLexer::ScriptLexer() {
    // The kind of each class, as it is made (the tables below are built
    // per kind).
    enum class Kind : unsigned char { Quote, Char, Exact, Word };
    // Room for every class made below: each store is reserved for all of
    // them, so none moves while tokens_ points into it.
    constexpr size_t ClassCount = 44;
    std::vector<Kind> kinds;
    tokens_.reserve(ClassCount);
    kinds.reserve(ClassCount);
    quoteTokens_.reserve(ClassCount);
    charTokens_.reserve(ClassCount);
    exactTokens_.reserve(ClassCount);
    wordTokens_.reserve(ClassCount);
    auto add = [&](const ScriptToken* t, Kind kind) {
        assert(tokens_.size() < ClassCount);
        tokens_.push_back(t);
        kinds.push_back(kind);
    };
    auto ch = [&](const char* t, int code) { add(&charTokens_.emplace_back(t, code), Kind::Char); };
    auto ex = [&](const char* t, int code) { add(&exactTokens_.emplace_back(t, code), Kind::Exact); };
    auto word = [&](const char* t, int code, WordToken::Check check) {
        add(&wordTokens_.emplace_back(t, code, check), Kind::Word);
    };
    using namespace ScriptTok;
    add(&quoteTokens_.emplace_back("\"", StringLit), Kind::Quote);
    ch(",", Comma);
    ch(":", Colon);
    ch("[", LBracket);
    ch("]", RBracket);
    ch("{", LBrace);
    ch("}", RBrace);
    ch(" ", Space);
    ch(";", Semicolon);
    ch(".", Dot);
    ch("(", LParen);
    ch(")", RParen);
    ex("+", Add);
    ex("-", Sub);
    ex("*", Mul);
    ex("/", Div);
    ex("%", Mod);
    ex("^", Exp);
    ex("!", Not);
    ex("=", Assign);
    ex("<", Less);
    ex(">", Greater);
    ex("++", Inc);
    ex("--", Dec);
    ex("+=", Assign_Add);
    ex("-=", Assign_Sub);
    ex("*=", Assign_Mul);
    ex("/=", Assign_Div);
    ex("%=", Assign_Mod);
    ex("^=", Assign_Exp);
    ex("&&", And);
    ex("||", Or);
    ex("==", Equal);
    ex("!=", NotEqual);
    ex("<=", LessEqual);
    ex(">=", GreaterEqual);
    ex("new", New);
    ex("#define", Define);
    word("keyword", Keyword, keywordCheck);
    ex("virtual", Virtual);
    word("integer", IntLit, isIntegerText);
    word("float", FloatLit, isFloatText);
    word("identifier", Ident, isIdentifierText);
    words_.reserve(4);

    for (int c = 0; c < 256; ++c) {
        firstCharPosition_[c] = INT_MAX;
        firstCharCode_[c] = ScriptTok::Unknown;
    }
    for (int position = 0; position < static_cast<int>(tokens_.size()); ++position) {
        const ScriptToken* t = tokens_[position];
        const Kind kind = kinds[static_cast<size_t>(position)];
        if (kind == Kind::Char || kind == Kind::Quote) {
            // These classes look at the first character only: the quote
            // class accepts '"', a character class its character (the space
            // class a tab as well).
            unsigned char accepted[2] = {static_cast<unsigned char>(kind == Kind::Quote ? '"' : t->text()[0]), 0};
            if (kind == Kind::Char && t->code() == ScriptTok::Space) accepted[1] = '\t';
            for (const unsigned char c : accepted) {
                if (c != 0 && firstCharPosition_[c] == INT_MAX) {
                    firstCharPosition_[c] = position;
                    firstCharCode_[c] = t->code();
                }
            }
        } else if (kind == Kind::Exact) {
            if (!t->text().empty())
                exactByFirst_[static_cast<unsigned char>(t->text()[0])].push_back({t->text(), position, t->code()});
        } else {
            const auto* w = static_cast<const WordToken*>(t);
            WordEntry& entry = words_.emplace_back(WordEntry{w, position, {}});
            std::array<bool, 256>& may = entry.mayStart;
            const auto digits = [&] {
                for (int c = '0'; c <= '9'; ++c) may[static_cast<size_t>(c)] = true;
            };
            if (w->check() == &keywordCheck) {
                may = {};
                for (std::string_view k : keywordTable) may[static_cast<unsigned char>(k[0])] = true;
            } else if (w->check() == static_cast<WordToken::Check>(&isIntegerText)) {
                may = {};
                digits();
                may['-'] = true;
            } else if (w->check() == static_cast<WordToken::Check>(&isFloatText)) {
                may = {};
                digits();
                may['-'] = true;
                may['.'] = true;
            } else if (w->check() == static_cast<WordToken::Check>(&isIdentifierText)) {
                may = {};
                for (int c = 'a'; c <= 'z'; ++c) may[static_cast<size_t>(c)] = true;
                for (int c = 'A'; c <= 'Z'; ++c) may[static_cast<size_t>(c)] = true;
                may['_'] = true;
            } else {
                may.fill(true);
            }
        }
    }

    // Per character, in one pass:
    // - separator: a class accepts it on its own, offered followed by a
    //   character that no word check and no exact text allows. The
    //   first-character classes accept such a probe exactly when they accept
    //   its first character; exact texts and word checks are asked only where
    //   they can begin with it.
    // - word plan: for a character no first-character class or exact text
    //   begins with, whether only the identifier check, or the keyword check
    //   and then the identifier check, may accept a text beginning with it.
    // - integer first: the first word check that may accept a text beginning
    //   with it (under the same condition) is the integer check.
    // - name character: "a" followed by it is an identifier.
    const WordToken::Check identifier = &isIdentifierText;
    const WordToken::Check integer = &isIntegerText;
    std::string probe(2, '\x01');
    for (int c = 0; c < 256; ++c) {
        const auto u = static_cast<unsigned char>(c);
        separator_[c] = false;
        wordPlan_[c] = 0;
        integerFirst_[c] = false;
        nameChar_[c] = c != 0 && isIdentifierByte(u);
        if (c == 0) continue;
        if (firstCharPosition_[c] != INT_MAX) {
            separator_[c] = true;
            continue;
        }
        probe[0] = static_cast<char>(c);
        for (const ExactEntry& e : exactByFirst_[c])
            if (e.text == probe) separator_[c] = true;
        // The word checks that may accept a text beginning with c (only
        // counts of one and two matter).
        const WordEntry* may[2] = {};
        size_t mayCount = 0;
        for (const WordEntry& w : words_) {
            if (!w.mayStart[u]) continue;
            if (w.token->accepts(probe)) separator_[c] = true;
            if (mayCount++ < 2) may[mayCount - 1] = &w;
        }
        if (!exactByFirst_[c].empty()) continue;
        const auto isCheck = [](const WordEntry* w, WordToken::Check check) { return w->token->check() == check; };
        if (mayCount == 1 && isCheck(may[0], identifier))
            wordPlan_[c] = 1;
        else if (mayCount == 2 && isCheck(may[0], &keywordCheck) && isCheck(may[1], identifier))
            wordPlan_[c] = 3;
        integerFirst_[c] = mayCount > 0 && isCheck(may[0], integer);
    }

    singleCharCode_[0] = ScriptTok::Unknown;
    for (int c = 1; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        singleCharCode_[c] = classify(std::string_view(&ch, 1));
    }
    std::memset(pairCodes_, 0, sizeof pairCodes_);
    for (const ExactToken& t : exactTokens_) {
        const std::string& text = t.text();
        if (text.size() != 2 || text[1] == '\0') continue;
        PairCodes& pairs = pairCodes_[static_cast<unsigned char>(text[0])];
        const unsigned char second = static_cast<unsigned char>(text[1]);
        const int n = pairs.second[0] == 0 ? 0 : 1;
        if (pairs.second[n] != 0 || pairs.second[0] == second) continue;
        const int code = classify(std::string_view(text));
        assert(code >= INT8_MIN && code <= INT8_MAX);
        pairs.second[n] = second;
        pairs.code[n] = static_cast<int8_t>(code);
    }
}

ScriptLexer::~ScriptLexer() = default;

// Built on the first call and shared from then on; the language makes that first construction
// happen once even when threads race for it.
const ScriptLexer& ScriptLexer::instance() {
    static const ScriptLexer lexer;
    return lexer;
}

int ScriptLexer::classify(const std::string& piece) const { return classify(std::string_view(piece)); }

bool ScriptLexer::isKeywordPiece(std::string_view piece) { return keywordCheck(piece); }

int ScriptLexer::classify(std::string_view piece) const {
    // An empty piece has no first character to look up, so it takes the walk through the list.
    if (piece.empty()) return classifyInOrder(std::string());
    const unsigned char first = static_cast<unsigned char>(piece[0]);
    if (const unsigned char plan = wordPlan_[first]) {
        // A name: a keyword or an identifier, or no token at all.
        if ((plan & 2) && keywordCheck(piece)) return ScriptTok::Keyword;
        return isIdentifierText(piece) ? static_cast<int>(ScriptTok::Ident) : static_cast<int>(ScriptTok::Unknown);
    }
    // best is the list position of the best match so far, and only an earlier position may replace
    // it.
    int best = firstCharPosition_[first];
    int code = firstCharCode_[first];
    for (const ExactEntry& e : exactByFirst_[first]) {
        if (e.position < best && e.text == piece) {
            best = e.position;
            code = e.code;
        }
    }
    for (const WordEntry& w : words_) {
        // Words from here on stand behind the match already found. For "virtual" the keyword check
        // is still asked, as it stands earlier, and the loop stops before the integer check. For
        // "var" no exact text matches, so the keyword check decides.
        if (w.position >= best) break;
        if (w.mayStart[first] && w.token->accepts(piece)) return w.token->code();
    }
    return best == INT_MAX ? static_cast<int>(ScriptTok::Unknown) : code;
}

[[gnu::noinline]] int ScriptLexer::classifyOperator(std::string_view piece) const {
    const unsigned char first = static_cast<unsigned char>(piece[0]);
    if (piece.size() == 1) return singleCharCode_[first];
    if (piece.size() == 2) {
        const unsigned char second = static_cast<unsigned char>(piece[1]);
        const PairCodes& pairs = pairCodes_[first];
        if (second != 0) {
            if (pairs.second[0] == second) return pairs.code[0];
            if (pairs.second[1] == second) return pairs.code[1];
        }
    }
    return classify(piece);
}

int ScriptLexer::classifyInOrder(const std::string& piece) const {
    bool isQuote = false;
    for (const ScriptToken* t : tokens_)
        if (t->match(piece, isQuote)) return t->code();
    return ScriptTok::Unknown;
}

namespace {

// Where a scan leaves what it read. A plain read leaves it in the context
// (ContextSink); a first read from a position (IntoContext) and a peek also
// keep it in the position's memo entry (MemoSink), where a peek leaves the
// end position as well, the context staying as it was.
struct ContextSink {
    CompileContext& ctx;
    void lineIndex(int32_t index) { ctx.lineIndex = index; }
    void column(int32_t col) { ctx.column = col; }
    void lineNumber(int32_t number) { ctx.lineNumber = number; }
    // A text of source characters (a view of them).
    void text(const char* p, size_t n) { ctx.tokenText.setView(p, n); }
    // A text of the one source character at p.
    void charText(const char* p) { ctx.tokenText.setView(p, 1); }
    // A text put together (a string literal's).
    void builtText(std::string&& t) { ctx.tokenText = std::move(t); }
    // The last blank before the end of the input.
    void blankText(char blank) { ctx.tokenText.assign(1, blank); }
};

struct NoContext {};

template <bool IntoContext>
struct MemoSink {
    TokenMemo::Entry& entry;
    // A peek's sink holds no context (the string literal scan takes the
    // sink by reference: it is stored).
    [[no_unique_address]] std::conditional_t<IntoContext, CompileContext*, NoContext> context;
    void lineIndex(int32_t index) {
        if constexpr (IntoContext)
            context->lineIndex = index;
        else
            entry.endIndex = index;
    }
    void column(int32_t col) {
        if constexpr (IntoContext)
            context->column = col;
        else
            entry.endColumn = col;
    }
    // The end line's number of an entry is made again from endIndex.
    void lineNumber(int32_t number) {
        if constexpr (IntoContext) context->lineNumber = number;
    }
    void text(const char* p, size_t n) {
        entry.view = p;
        entry.viewSize = static_cast<uint32_t>(n);
        if constexpr (IntoContext) context->tokenText.setView(p, n);
    }
    void charText(const char* p) { text(p, 1); }
    void builtText(std::string&& t) {
        entry.view = nullptr;
        if constexpr (IntoContext) {
            entry.text = t;
            context->tokenText = std::move(t);
        } else {
            entry.text = std::move(t);
        }
    }
    // Only at the end of the input, which an entry does not keep.
    void blankText(char blank) {
        if constexpr (IntoContext) context->tokenText.assign(1, blank);
    }
};

// Reads a string literal whose opening quote stands at (index, col); text
// holds what was collected before the quote. Leaves the position after the
// closing quote.
template <class Sink>
int readStringLiteral(const SourceBuffer& src, int32_t lineBase, Sink& out, int index, int col, std::string text) {
    ++col; // the opening quote
    for (;;) {
        const char* line = src.line(index);
        char c = line[col];
        if (c == '\0') {
            if (index + 1 >= src.lineCount) fatalError("expect \"");
            ++index;
            col = 0;
            continue;
        }
        if (c == '"') {
            ++col;
            break;
        }
        if (c == '@') {
            // "@" takes the next character literally; at the end of a line it
            // adds nothing.
            ++col;
            if (line[col] == '\0') continue;
            text += line[col];
            ++col;
            continue;
        }
        text += c;
        ++col;
    }
    out.lineIndex(index);
    out.column(col);
    out.lineNumber(index + lineBase + 1);
    out.builtText(std::move(text));
    return ScriptTok::StringLit;
}

// The scan of the token at (index, col); what it reads goes to out.
template <class Sink>
int scanFrom(const SourceBuffer& src, int32_t lineBase, int index, int col, Sink& out) {
    const ScriptLexer& lexer = ScriptLexer::instance();
    const char* line = src.line(index);
    // The last blank of a run passed over (0 for none): its text is the
    // token text only if the input ends after it.
    char blank = 0;
    for (;;) {
        while (line[col] == '\0') {
            if (index + 1 >= src.lineCount) {
                if (blank != 0) out.blankText(blank);
                return ScriptTok::EndOfInput;
            }
            ++index;
            col = 0;
            line = src.line(index);
        }
        out.lineIndex(index);

        const unsigned char first = static_cast<unsigned char>(line[col]);
        if (lexer.isSeparator(first)) {
            if (first == '"') {
                if (blank != 0) out.blankText(blank);
                return readStringLiteral(src, lineBase, out, index, col, std::string());
            }
            const int code = lexer.classifyChar(first);
            if (code == ScriptTok::Space) {
                // A run of blanks: each would be read and skipped on its
                // own, leaving the state of the last one (the state before
                // the first stays the one put back to). A token after it on
                // the line leaves its own state (a string literal that is
                // not closed ends the compilation).
                while (line[col + 1] != '\0' &&
                       lexer.classifyChar(static_cast<unsigned char>(line[col + 1])) == ScriptTok::Space)
                    ++col;
                blank = line[col];
                ++col;
                if (line[col] != '\0') continue;
                out.lineNumber(index + lineBase + 1);
                out.column(col);
                continue;
            }
            out.lineNumber(index + lineBase + 1);
            out.column(col + 1);
            out.charText(line + col);
            return code;
        }

        // The piece runs up to the next separator; a "." right after an
        // integer belongs to it. On the way: whether all its characters
        // may stand in a name, and whether it is an integer text so far.
        bool nameChars = lexer.isNameChar(first);
        bool digits = first == '-' || (first >= '0' && first <= '9');
        int pos = col + 1;
        for (;; ++pos) {
            const unsigned char c = static_cast<unsigned char>(line[pos]);
            if (c == '\0') break;
            if (lexer.isSeparator(c)) {
                if (c == '.' && digits) {
                    nameChars = lexer.isNameChar(c) && nameChars;
                    digits = false;
                    continue;
                }
                break;
            }
            nameChars = lexer.isNameChar(c) && nameChars;
            digits = digits && c >= '0' && c <= '9';
        }
        const std::string_view piece(line + col, static_cast<size_t>(pos - col));
        if (line[pos] == '"') {
            if (blank != 0) out.blankText(blank);
            return readStringLiteral(src, lineBase, out, index, pos, std::string(piece));
        }

        out.column(pos);
        out.lineNumber(index + lineBase + 1);
        out.text(piece.data(), piece.size());
        return lexer.classifyScanned(piece, nameChars, digits);
    }
}

} // namespace

int scanNextToken(CompileContext& ctx) {
    if (ctx.skippingSpace)
        ctx.skippingSpace = 0;
    else
        ctx.previous = ctx.lexer();
    ContextSink out{ctx};
    return scanFrom(ctx.source, ctx.lineBase, ctx.lineIndex, ctx.column, out);
}

namespace {

bool g_tokenMemoEnabled = true;

inline size_t memoSlot(const TokenMemo& memo, int32_t lineIndex, int32_t column) {
    const uint32_t h = static_cast<uint32_t>(lineIndex) * 2654435761u + static_cast<uint32_t>(column) * 40503u;
    return (h >> 8) & memo.slotMask;
}

// The memo's slots for a text of lineCount lines (see TokenMemo).
size_t memoSlotsFor(int32_t lineCount) {
    size_t slots = TokenMemo::FewestSlots;
    while (slots < TokenMemo::Size && slots < static_cast<size_t>(lineCount) * 8) slots *= 2;
    return slots;
}

} // namespace

void setTokenMemoEnabled(bool on) { g_tokenMemoEnabled = on; }
bool tokenMemoEnabled() { return g_tokenMemoEnabled; }

namespace {

// The memo made ready for the context's current source text (see
// TokenMemo); called when the text is another than the one it was filled
// from.
[[gnu::noinline]] void startMemoStamp(TokenMemo& memo, const SourceBuffer& src) {
    // Another text: everything read before is forgotten.
    // Only grown: the entries of the old stamp count as empty anyway.
    const size_t slots = memoSlotsFor(src.lineCount);
    if (memo.entries.size() < slots) {
        memo.entries.resize(slots);
        memo.slotMask = static_cast<uint32_t>(slots - 1);
    }
    if (++memo.stamp == 0) {
        for (TokenMemo::Entry& old : memo.entries) old.stamp = 0;
        memo.stamp = 1;
    }
    memo.sourceVersion = src.version();
}

// The scan of the token at the context's position into e, its slot's
// entry, which counts as empty until it is complete; the context is left
// as reading it (IntoContext) or reading and putting it back leaves it.
template <bool IntoContext>
inline int scanIntoEntry(CompileContext& ctx, TokenMemo::Entry& e) {
    ctx.previous = ctx.lexer();
    e.stamp = 0;
    MemoSink<IntoContext> out{e, {}};
    int code;
    if constexpr (IntoContext) {
        out.context = &ctx;
        const int32_t index = ctx.lineIndex;
        const int32_t column = ctx.column;
        code = scanFrom(ctx.source, ctx.lineBase, index, column, out);
        if (code != ScriptTok::EndOfInput) {
            e.lineIndex = index;
            e.column = column;
            e.endIndex = ctx.lineIndex;
            e.endColumn = ctx.column;
        }
    } else {
        // The context stays where the token starts.
        code = scanFrom(ctx.source, ctx.lineBase, ctx.lineIndex, ctx.column, out);
        e.lineIndex = ctx.lineIndex;
        e.column = ctx.column;
    }
    // The end of the input leaves the state partly as it was: not kept.
    if (code != ScriptTok::EndOfInput) {
        e.stamp = ctx.tokenMemo.stamp;
        e.code = code;
    }
    return code;
}

// A first read of the position in e's slot.
[[gnu::noinline]] int readIntoEntry(CompileContext& ctx, TokenMemo::Entry& e) { return scanIntoEntry<true>(ctx, e); }

// A read on a text other than the one the memo was filled from: nothing of
// the new stamp is in it yet.
[[gnu::noinline]] int readWithNewStamp(CompileContext& ctx) {
    TokenMemo& memo = ctx.tokenMemo;
    startMemoStamp(memo, ctx.source);
    return readIntoEntry(ctx, memo.entries[memoSlot(memo, ctx.lineIndex, ctx.column)]);
}

[[gnu::noinline]] int scanNotKept(CompileContext& ctx) { return scanNextToken(ctx); }

// A read taken from the memo entry e (its position is the context's).
[[gnu::noinline]] int readFromEntry(CompileContext& ctx, const TokenMemo::Entry& e) {
    ctx.previous = ctx.lexer();
    ctx.lineIndex = e.endIndex;
    ctx.column = e.endColumn;
    ctx.lineNumber = e.endIndex + ctx.lineBase + 1;
    ctx.tokenText = e.text;
    return e.code;
}

} // namespace

// Every path but the common memo hit ends in a call of a function of its
// own, so that the hit saves and restores no registers.
int nextToken(CompileContext& ctx) {
    // Between reads the lexer is never inside a run of blanks; a state that
    // is (taken from within the scan) is read the plain way.
    if (!g_tokenMemoEnabled || ctx.skippingSpace) return scanNotKept(ctx);
    TokenMemo& memo = ctx.tokenMemo;
    const SourceBuffer& src = ctx.source;
    if (memo.sourceVersion != src.version()) return readWithNewStamp(ctx);
    const int32_t index = ctx.lineIndex;
    const int32_t column = ctx.column;
    TokenMemo::Entry& e = memo.entries[memoSlot(memo, index, column)];
    if (e.stamp != memo.stamp || e.lineIndex != index || e.column != column) return readIntoEntry(ctx, e);
    // The common hit, taken without a call: a token whose text is a view of
    // the source; a string literal's as readFromEntry does.
    if (e.view == nullptr) return readFromEntry(ctx, e);
    ctx.previous = ctx.lexer();
    ctx.lineIndex = e.endIndex;
    ctx.column = e.endColumn;
    ctx.lineNumber = e.endIndex + ctx.lineBase + 1;
    ctx.tokenText.setView(e.view, e.viewSize);
    return e.code;
}

// Goes back one read only. A second call in a row lands on the same state, so looking further
// ahead needs saved copies of both the lexer state and ctx.previous.
void putBack(CompileContext& ctx) { ctx.setLexer(ctx.previous); }

int peekToken(CompileContext& ctx) {
    if (g_tokenMemoEnabled && !ctx.skippingSpace) {
        TokenMemo& memo = ctx.tokenMemo;
        const SourceBuffer& src = ctx.source;
        if (memo.sourceVersion == src.version()) {
            TokenMemo::Entry& e = memo.entries[memoSlot(memo, ctx.lineIndex, ctx.column)];
            if (e.stamp == memo.stamp && e.lineIndex == ctx.lineIndex && e.column == ctx.column) {
                ctx.previous = ctx.lexer();
                return e.code;
            }
            // Not read from here before: the scan goes straight into the
            // entry.
            return scanIntoEntry<false>(ctx, e);
        }
    }
    const int code = nextToken(ctx);
    putBack(ctx);
    return code;
}

// Gives the character n places after the current position, counting from 0 and passing over line
// ends without counting them; 0 means the text has ended. At column 1 of "ab" with "cde" on the
// next line, n = 2 uses up "b", goes on with n = 1 and returns "d".
char peekChar(const CompileContext& ctx, int n) {
    const SourceBuffer& src = ctx.source;
    int index = ctx.lineIndex;
    int col = ctx.column;
    if (index >= src.lineCount) return 0;
    for (;;) {
        const char* line = src.line(index);
        int len = static_cast<int>(std::strlen(line));
        if (col + n < len) return line[col + n];
        n -= (len > col ? len - col : 0);
        ++index;
        col = 0;
        if (index >= src.lineCount) return 0;
    }
}

// The next read finds the end of this line and moves to the following one. ctx.previous is left
// alone, so putBack would also undo the skip.
void skipRestOfLine(CompileContext& ctx) {
    ctx.column = ctx.source.lineLength(ctx.lineIndex);
}

} // namespace GADRY_SCRIPT
