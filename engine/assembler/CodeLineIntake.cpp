#include "assembler/CodeLineIntake.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembler/AsmLexer.h"
#include "assembler/AsmNumbers.h"
#include "assembler/Assembler.h"
#include "assembler/Directives.h"
#include "assembler/Instruction.h"
#include "assembler/NameHash.h"
#include "assembler/OperandParser.h"
#include "compiler/CodeLine.h"
#include "platform/BlockMemory.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

using namespace AsmTokenCode;

namespace {

bool directIntake = true;
CodeLineIntakeCounts intakeCounts;

// One statement's worth of a code line at its place in the text: a whole
// instruction, label or variable line, or one of the lines a function
// header writes.
enum class PieceKind : uint8_t { Instruction, Label, Var, FuncName, OpenBrace, Param, CloseBrace };

struct Piece {
    const CodeLine* line;
    int32_t lineNumber;
    uint32_t kindParam;  // the kind in the low 3 bits, a Param's index above them

    PieceKind kind() const { return static_cast<PieceKind>(kindParam & 7u); }
    size_t param() const { return kindParam >> 3; }
};

// Pieces whose text begins and ends with a word character: two of them on
// one line would run together into one word.
bool wordEdged(PieceKind k) { return k == PieceKind::Label || k == PieceKind::FuncName; }

// The pieces in text order, or false when the text would not be the plain
// sequence of them: a line number below 0 or a line left empty (the lexer
// stops at it). (Two word-edged pieces on one line are refused as the
// pieces are taken, in Intake::run.) Counts the declarations on the way.
struct DeclarationCounts {
    size_t variables = 0;  // variable and parameter lines
    size_t functions = 0;
    size_t pieces = 0;
};
bool orderPieces(const LineNumbering& lines, BlockArray<Piece>& ordered, DeclarationCounts& declarations) {
    // Every line from 0 to the highest must hold a piece: a line number
    // from the number of pieces on means a gap.
    size_t total = 0;
    for (const auto& holder : lines.lines())
        total += holder->form() == CodeLineForm::FunctionHeader
                     ? 3 + static_cast<const FunctionHeaderLine*>(holder.get())->paramCount()
                     : 1;
    declarations.pieces = total;
    BlockArray<Piece> pieces;
    pieces.reserve(total);
    // Pieces per line number, at index number + 1.
    std::vector<int32_t> counts(total + 1, 0);
    int32_t highest = -1;
    auto add = [&](const CodeLine* line, int32_t number, PieceKind kind, size_t param) {
        if (number < 0 || static_cast<size_t>(number) >= total || param >= (size_t{1} << 28)) return false;
        if (number > highest) highest = number;
        ++counts[static_cast<size_t>(number) + 1];
        pieces.push_back(Piece{line, number, static_cast<uint32_t>(kind) | static_cast<uint32_t>(param << 3)});
        return true;
    };
    for (const auto& holder : lines.lines()) {
        const CodeLine* line = holder.get();
        bool ok = true;
        switch (line->form()) {
        case CodeLineForm::Instruction: ok = add(line, line->line, PieceKind::Instruction, 0); break;
        case CodeLineForm::Label: ok = add(line, line->line, PieceKind::Label, 0); break;
        case CodeLineForm::Var:
            ok = add(line, line->line, PieceKind::Var, 0);
            ++declarations.variables;
            break;
        case CodeLineForm::FunctionHeader: {
            const auto* header = static_cast<const FunctionHeaderLine*>(line);
            const int32_t first = line->line;
            ok = add(line, first, PieceKind::FuncName, 0) && add(line, first + 1, PieceKind::OpenBrace, 0);
            for (size_t i = 0; ok && i < header->paramCount(); ++i)
                ok = add(line, first + 2 + static_cast<int32_t>(i), PieceKind::Param, i);
            declarations.variables += header->paramCount();
            ++declarations.functions;
            ok = ok && add(line, header->endLine, PieceKind::CloseBrace, 0);
            break;
        }
        }
        if (!ok) return false;
    }
    // Every line from 0 to the highest holds a piece; counts become the
    // first position of each line.
    const size_t lineCount = static_cast<size_t>(highest + 1);
    for (size_t i = 1; i <= lineCount; ++i) {
        if (counts[i] == 0) return false;
        counts[i] += counts[i - 1];
    }
    ordered.resize(pieces.size());
    pieces.forEach([&](const Piece& p) { ordered[static_cast<size_t>(counts[static_cast<size_t>(p.lineNumber)]++)] = p; });
    return true;
}

// The tokens of one piece's text. The end of the text reads as the ';' that
// the written statement has there (once; reading on from there fails), a
// ';' inside the text as a failure (the statement would end early).
class PieceReader {
public:
    static constexpr int Fail = -100;

    explicit PieceReader(std::string_view text, bool endsInSemicolon = true)
        : text_(text), endsInSemicolon_(endsInSemicolon) {}

    int next() {
        if (ended_) return Fail;
        const int code = scanTextToken(text_, pos_, token);
        if (code == EndOfInput) {
            ended_ = true;
            return endsInSemicolon_ ? Semicolon : EndOfInput;
        }
        if (code == Semicolon || code == AsmUnreadableText) return Fail;
        return code;
    }
    // next() where what follows is most likely the ',' before the next
    // operand or the end of the text: those two read without the scan.
    int nextSeparator() {
        if (!ended_) {
            if (pos_ == text_.size()) {
                // (The last token stays in `token`: nothing reads it after
                // the end.)
                ended_ = true;
                return endsInSemicolon_ ? Semicolon : EndOfInput;
            }
            if (text_[pos_] == ',') {
                token.code = Comma;
                token.text = text_.substr(pos_, 1);
                token.command = nullptr;
                token.escaped = false;
                ++pos_;
                return Comma;
            }
        }
        return next();
    }
    // The character right after the last token: ';' at the end of the text.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : ';'; }
    // The text holds nothing after the last token.
    bool atEnd() {
        if (pos_ == text_.size()) return true;
        size_t p = pos_;
        AsmTextToken rest;
        return scanTextToken(text_, p, rest) == EndOfInput;
    }
    std::string_view text() const { return token.text; }

    size_t position() const { return pos_; }
    // The text from the position up to end.
    // (pos_ <= end <= the text's size, as for take.)
    std::string_view ahead(size_t end) const { return std::string_view(text_.data() + pos_, end - pos_); }
    // The text from the position up to end (not past the text's end) is
    // one token of that code: read it.
    void take(size_t end, int code, AsmCommand* command) {
        token.code = code;
        token.text = std::string_view(text_.data() + pos_, end - pos_);
        token.command = command;
        token.escaped = false;
        pos_ = end;
    }

    AsmTextToken token;

private:
    std::string_view text_;
    size_t pos_ = 0;
    bool endsInSemicolon_;
    bool ended_ = false;
};

// What an instruction's name makes of a word operand that is neither a
// function nor a variable: CallHost and CallDll take every word as a name,
// Call takes a word that is no variable as a name, the others as a label.
enum class WordOperands : uint8_t { Labels, CallNames, HostNames };
WordOperands wordOperandsOf(std::string_view name) {
    using namespace std::string_view_literals;
    if (name == "CallHost"sv || name == "CallDll"sv) return WordOperands::HostNames;
    if (name == "Call"sv) return WordOperands::CallNames;
    return WordOperands::Labels;
}

// The records of the instruction being read, appended to the program's
// list as Instruction::appendOperand would store them.
class RecordSink {
public:
    explicit RecordSink(TakenProgram& program) : program_(program) {}

    // Starts the records of an instruction of that prototype (whose name
    // gives words).
    void start(const Instruction& prototype, WordOperands words) {
        prototype_ = &prototype;
        words_ = words;
        first_ = program_.records.size();
    }
    WordOperands words() const { return words_; }

    const OperandMaskList& operandMasks() const { return prototype_->operandMasks(); }
    int32_t count() const { return static_cast<int32_t>(program_.records.size() - first_); }
    // The position the next record will have in the program's list.
    size_t nextPosition() const { return program_.records.size(); }

    // The records appendOperand stores for a record of that kind with the
    // one field given (every other field zero): each kind appended here
    // keeps all of these as it is stored.
    PackedRecord& appendInt(uint32_t kind, int32_t intValue) { return append(kind, PackedRecord::IntValue, intValue); }
    PackedRecord& appendOffset(uint32_t kind, int32_t offset) { return append(kind, PackedRecord::Offset, offset); }
    PackedRecord& appendOther(uint32_t kind, int32_t other) { return append(kind, PackedRecord::Other, other); }
    PackedRecord& appendKind(uint32_t kind) { return append(kind, PackedRecord::None, 0); }
    // A UserData record of that index (intValue and chunkIndex).
    void appendUserData(int32_t index) { append(ValueKind::UserData, PackedRecord::Other, index); }
    // A Name record: its text kept in the program's name store.
    void appendNameOperand(std::string_view name) {
        const int32_t span = static_cast<int32_t>(program_.nameSpans.size());
        program_.nameSpans.push_back(NameSpan{static_cast<uint32_t>(program_.names.size()), static_cast<uint32_t>(name.size())});
        program_.names.append(name);
        append(ValueKind::Name, PackedRecord::None, span);
    }
    PackedRecord& lastOperand() { return program_.records.back(); }

private:
    // (Kept inline: it is one store on the operand path.)
    [[gnu::always_inline]] PackedRecord& append(uint32_t kind, PackedRecord::Field field, int32_t value) {
        return program_.records.push_back(PackedRecord{kind | (static_cast<uint32_t>(field) << PackedRecord::FieldShift), value});
    }

    TakenProgram& program_;
    const Instruction* prototype_ = nullptr;
    WordOperands words_ = WordOperands::Labels;
    size_t first_ = 0;
};

// Storage for the nodes of the intake's own tables, which live as long as
// the intake: taken from 64 KB blocks (the engine's block memory) one after
// the other and given back all at once, when the intake ends.
class NodeArena {
public:
    NodeArena() = default;
    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;
    ~NodeArena() { releaseAll(); }

    void* take(size_t bytes) {
        bytes = (bytes + (Align - 1)) & ~(Align - 1);
        if (bytes > left_) {
            if (bytes > BlockBytes / 4) return largeBlock(bytes);
            nextBlock();
        }
        void* p = next_;
        next_ += bytes;
        left_ -= bytes;
        return p;
    }

private:
    // A large request (a bucket array) gets a block of its own. (Out of
    // line: the taking above stays small enough to inline.)
    [[gnu::noinline]] void* largeBlock(size_t bytes) { return newBlock(bytes); }
    [[gnu::noinline]] void releaseAll() noexcept {
        for (const Taken& b : blocks_) platform::giveBlock(b.memory, b.bytes);
    }
    [[gnu::noinline]] void nextBlock() {
        next_ = static_cast<char*>(newBlock(BlockBytes));
        left_ = BlockBytes;
    }
    void* newBlock(size_t bytes) {
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
        void* memory = platform::takeBlock(bytes);
        blocks_.push_back(Taken{memory, bytes});
        return memory;
    }

    static constexpr size_t BlockBytes = 65536;
    static constexpr size_t Align = alignof(std::max_align_t);
    struct Taken {
        void* memory;
        size_t bytes;
    };
    std::vector<Taken> blocks_;
    char* next_ = nullptr;
    size_t left_ = 0;
};

template <class T>
struct ArenaAllocator {
    using value_type = T;
    NodeArena* arena;

    explicit ArenaAllocator(NodeArena& a) : arena(&a) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
    T* allocate(size_t n) { return static_cast<T*>(arena->take(n * sizeof(T))); }
    void deallocate(T*, size_t) noexcept {}
    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const { return arena == other.arena; }
};

// NameHash for the intake's tables, declared as one that may throw: the
// standard library then keeps each key's hash in its node instead of
// hashing keys again as it walks a bucket or puts a node at a bucket's head.
struct KeptNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return NameHash()(s); }
};

// A table by name whose nodes come from the arena.
template <class V>
using ArenaTable = std::unordered_map<std::string, V, KeptNameHash, std::equal_to<>,
                                      ArenaAllocator<std::pair<const std::string, V>>>;

class Intake {
public:
    Intake(Assembler& a, TakenProgram& program)
        : a_(a),
          program_(program),
          sink_(program),
          pending_(0, KeptNameHash(), std::equal_to<>(), ArenaAllocator<std::pair<const std::string, std::vector<size_t>>>(arena_)),
          variableIndex_(0, KeptNameHash(), std::equal_to<>(), ArenaAllocator<std::pair<const std::string, const VarInfo*>>(arena_)),
          functionIndex_(0, KeptNameHash(), std::equal_to<>(), ArenaAllocator<std::pair<const std::string, FunctionInfo*>>(arena_)) {}

    // Takes the pieces in order; the blocks of those passed are freed on
    // the way (the tables and records grow into them).
    bool run(BlockArray<Piece>& pieces) {
        int32_t lastLine = -1;
        bool lastWordEdged = false;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if ((i & (BlockArray<Piece>::PerBlock - 1)) < 2) pieces.releaseBefore(i);
            const Piece& p = pieces[i];
            // Two word-edged pieces on one line would run together.
            const bool edged = wordEdged(p.kind());
            if (edged && lastWordEdged && p.lineNumber == lastLine) return false;
            lastLine = p.lineNumber;
            lastWordEdged = edged;
            switch (p.kind()) {
            case PieceKind::Instruction:
                if (!instructionLine(static_cast<const InstructionLine&>(*p.line))) return false;
                break;
            case PieceKind::Label:
                if (!labelLine(static_cast<const LabelLine&>(*p.line).labelName())) return false;
                break;
            case PieceKind::Var:
                if (!declaration(static_cast<const VarLine&>(*p.line).varName(), false)) return false;
                break;
            case PieceKind::FuncName:
                // The '{' must be the next statement.
                if (i + 1 >= pieces.size() || pieces[i + 1].kind() != PieceKind::OpenBrace) return false;
                if (!function(static_cast<const FunctionHeaderLine&>(*p.line).functionName())) return false;
                ++i;
                lastLine = pieces[i].lineNumber;
                lastWordEdged = false;
                break;
            case PieceKind::OpenBrace:
                return false;
            case PieceKind::Param: {
                const auto& header = static_cast<const FunctionHeaderLine&>(*p.line);
                if (!declaration(header.paramName(p.param()), true)) return false;
                break;
            }
            case PieceKind::CloseBrace: {
                // The function last opened (a_.currentFunction).
                if (!current_) return false;
                a_.inFunction = false;
                current_->end = a_.instructionCount;
                break;
            }
            }
        }
        // A function without its '}', a label never found.
        if (a_.inFunction || !pending_.empty()) return false;
        storeInKeyOrder(a_.variables, declared_);
        storeInKeyOrder(a_.functions, opened_);
        // Label records hold label targets, at most the instruction count
        // (the end of the program: only a label after the last instruction);
        // string records indexes of the string table.
        if (lastLabelTarget_ < a_.instructionCount && !newTaken_) {
            a_.operandsInRangeFor = a_.instructionCount;
            a_.operandsInRangeChunks = a_.newData.size();
        }
        return true;
    }

    // Expected numbers of declarations, for the indexes.
    void expect(const DeclarationCounts& counts) {
        variableIndex_.reserve(counts.variables);
        functionIndex_.reserve(counts.functions);
        declared_.reserve(counts.variables);
        opened_.reserve(counts.functions);
        // The name memo sized to the declarations (a power of two from 16
        // to 256 slots): a short program does not write a full table.
        size_t slots = 16;
        while (slots < MaxNameSlots && slots < 2 * (counts.variables + counts.functions)) slots *= 2;
        names_.assign(slots, NameMemo{});
        nameMask_ = slots - 1;
        nameShift_ = 64;
        for (size_t s = slots; s > 1; s /= 2) --nameShift_;
    }

private:
    Assembler& a_;
    TakenProgram& program_;
    RecordSink sink_;
    // Before the tables, so that it outlives them.
    NodeArena arena_;
    // Label records whose label comes later in the text (their positions in
    // the record list), by label name.
    ArenaTable<std::vector<size_t>> pending_;
    std::string scratch_;

    // What the assembler's lookups answered for a name: whether a function
    // has it (set when a function of that name is opened) and the variable
    // an operand of that name designates (in the same function, while the
    // number of variables stays the same).
    struct NameMemo {
        std::string name;
        uint64_t word = 0;  // shortWord(name) for a name of 1 to 8 bytes
        // What the lexer makes of the name as a whole operand: one word
        // token (whole) of that code, or something else.
        bool analysed = false;
        bool whole = false;
        int code = Unknown;
        AsmCommand* command = nullptr;
        int32_t intValue = 0;  // the number of an IntLit
        bool functionKnown = false;
        bool function = false;
        size_t variables = SIZE_MAX;
        uint64_t functionSerial = 0;
        const VarInfo* variable = nullptr;
        // The variable was found under the name followed by the function's:
        // no later declaration changes that (keys are unique), so it stays
        // the answer while that function is the current one.
        bool scoped = false;
    };
    static constexpr size_t MaxNameSlots = 256;
    std::vector<NameMemo> names_ = std::vector<NameMemo>(16);
    size_t nameMask_ = 15;
    unsigned nameShift_ = 60;  // 64 less the bits of a slot number
    // Counts the functions opened (the current function's serial number).
    uint64_t functionSerial_ = 0;

    // The slot of a name; the same for every lookup of it.
    // (A name of 1 to 8 bytes from its bytes as one number, with a
    // multiplication; one of up to 16 from two such numbers; a longer one
    // by its hash.)
    size_t slotOf(std::string_view name) const {
        const size_t n = name.size();
        return n - 1 < 8 ? slotOfWord(shortWord(name)) : slotOfLong(name);
    }
    // A name of 8 to 16 bytes from its first and last eight (overlapping
    // below 16) with one multiplication, its slot from the product's top
    // bits (which every input bit reaches); any other by its hash.
    size_t slotOfLong(std::string_view name) const {
        const size_t n = name.size();
        if (n - 8 > 8) return NameHash()(name) & nameMask_;
        const uint64_t last = load8(name.data() + n - 8);
        const uint64_t mixed = load8(name.data()) ^ ((last << 29) | (last >> 35));
        return static_cast<size_t>((mixed * 0x9E3779B97F4A7C15ull) >> nameShift_);
    }
    size_t slotOfWord(uint64_t word) const { return ((word * 0x9E3779B97F4A7C15ull) >> 40) & nameMask_; }
    // The bytes of a name of 1 to 8 bytes as one number (NameHash::tail's,
    // or the eight): two names of one length have the same number only
    // when they are the same.
    static uint64_t shortWord(std::string_view name) {
        return name.size() == 8 ? load8(name.data()) : NameHash::tail(name.data(), name.size());
    }
    // Whether kept holds the text of name, compared eight bytes at a time
    // (the last eight overlapping the ones before).
    static bool sameText(const std::string& kept, std::string_view name) {
        const size_t n = name.size();
        if (kept.size() != n) return false;
        const char* p = kept.data();
        const char* q = name.data();
        if (n >= 8) {
            for (size_t i = 0; i + 8 < n; i += 8)
                if (load8(p + i) != load8(q + i)) return false;
            return load8(p + n - 8) == load8(q + n - 8);
        }
        if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
        for (size_t i = 0; i < n; ++i)
            if (p[i] != q[i]) return false;
        return true;
    }
    static uint64_t load8(const char* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    static uint32_t load4(const char* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }

    [[gnu::always_inline]] NameMemo& memoOf(std::string_view name) {
        const size_t n = name.size();
        if (n - 1 < 8) {
            const uint64_t word = shortWord(name);
            NameMemo& m = names_[slotOfWord(word)];
            if (m.name.size() != n || m.word != word) renew(m, name, word);
            return m;
        }
        NameMemo& m = names_[slotOfLong(name)];
        if (!sameText(m.name, name)) renew(m, name, 0);
        return m;
    }
    // m for name from now on, nothing known of it yet.
    static void renew(NameMemo& m, std::string_view name, uint64_t word) {
        m.name.assign(name.data(), name.size());
        m.word = word;
        m.analysed = false;
        m.functionKnown = false;
        m.variables = SIZE_MAX;
        m.scoped = false;
    }
    // Fills in what the lexer makes of m.name.
    static void analyse(NameMemo& m) {
        if (m.analysed) return;
        m.analysed = true;
        size_t pos = 0;
        AsmTextToken t;
        m.code = scanTextToken(m.name, pos, t);
        m.command = t.command;
        const bool word = m.code == Ident || m.code == IntLit || m.code == FloatLit || m.code == RetValWord;
        m.whole = word && t.text.data() == m.name.data() && pos == m.name.size();
        if (m.code == IntLit) m.intValue = parseIntText(m.name);
    }
    // Whether a function of that name has been opened.
    bool isFunction(NameMemo& m) {
        if (!m.functionKnown) {
            m.function = functionIndex_.find(m.name) != functionIndex_.end();
            m.functionKnown = true;
        }
        return m.function;
    }
    // What a_.findOperandVariable(name) answers: the variable under name
    // followed by the current function's name, else under the plain name.
    // The memo's answer stands while it is from this function and (unless
    // scoped) no variable came since; it is looked up again out of line.
    const VarInfo* variableOf(NameMemo& m) {
        if (m.functionSerial != functionSerial_ || (m.variables != variableCount() && !m.scoped)) lookUpVariable(m);
        return m.variable;
    }
    [[gnu::noinline]] void lookUpVariable(NameMemo& m) {
        // The key put together in place when it is short.
        const std::string& function = a_.currentFunction;
        const size_t size = m.name.size() + function.size();
        char buffer[64];
        std::string_view key;
        if (size <= sizeof buffer) {
            std::memcpy(buffer, m.name.data(), m.name.size());
            std::memcpy(buffer + m.name.size(), function.data(), function.size());
            key = std::string_view(buffer, size);
        } else {
            scratch_.assign(m.name);
            scratch_ += function;
            key = scratch_;
        }
        const VarInfo* found = variableKey(key);
        m.scoped = found != nullptr;
        m.variable = found ? found : variableKey(m.name);
        m.variables = variableCount();
        m.functionSerial = functionSerial_;
    }

    // The variables declared so far, by key (the assembler's `variables`
    // is filled from them at the end, in key order: appended to the table
    // in its own order, without a search or a comparison per entry).
    ArenaTable<const VarInfo*> variableIndex_;
    // In order of declaration, each with its key in the index.
    std::vector<std::pair<const std::string*, std::shared_ptr<VarInfo>>> declared_;
    size_t variableCount() const { return declared_.size(); }

    // The functions opened so far, by name, and in order of opening, each
    // with its name in the index; stored into the assembler's `functions`
    // at the end like the variables.
    ArenaTable<FunctionInfo*> functionIndex_;
    std::vector<std::pair<const std::string*, std::shared_ptr<FunctionInfo>>> opened_;
    // The one last opened.
    FunctionInfo* current_ = nullptr;

    // The target of the last label met (-1 before any).
    int32_t lastLabelTarget_ = -1;
    // A New instruction may have been taken (its chunk number is checked
    // at the link).
    bool newTaken_ = false;

    // Fills table (a table by key, empty so far) from the declarations, in
    // key order.
    template <class Table, class Info>
    [[gnu::noinline]] static void storeInKeyOrder(Table& table, std::vector<std::pair<const std::string*, std::shared_ptr<Info>>>& declared) {
        // Sorted by their first eight bytes as a number (zero-padded, so
        // that the numbers keep the order of the keys), then each run of
        // alike numbers by the whole keys.
        struct Sorted {
            uint64_t head;
            size_t declaration;
        };
        std::vector<Sorted> order;
        order.reserve(declared.size());
        for (size_t i = 0; i < declared.size(); ++i) order.push_back(Sorted{headOf(*declared[i].first), i});
        std::sort(order.begin(), order.end(), [](const Sorted& x, const Sorted& y) { return x.head < y.head; });
        for (size_t run = 0; run < order.size();) {
            size_t end = run + 1;
            while (end < order.size() && order[end].head == order[run].head) ++end;
            if (end - run > 1)
                std::sort(order.begin() + static_cast<std::ptrdiff_t>(run), order.begin() + static_cast<std::ptrdiff_t>(end),
                          [&](const Sorted& x, const Sorted& y) { return *declared[x.declaration].first < *declared[y.declaration].first; });
            run = end;
        }
        table.reserve(table.size() + order.size());
        for (const Sorted& o : order)
            table.appendInOrder(*declared[o.declaration].first, std::move(declared[o.declaration].second));
        declared.clear();
    }
    // A key's first eight bytes as a number, the first byte highest, zeros
    // past the key's end.
    static uint64_t headOf(const std::string& key) {
        unsigned char b[8] = {};
        if (key.size() >= 8) std::memcpy(b, key.data(), 8);
        else
            for (size_t i = 0; i < key.size(); ++i) b[i] = static_cast<unsigned char>(key[i]);
        uint64_t head = 0;
        for (unsigned char c : b) head = (head << 8) | c;
        return head;
    }
    // a_.findVariableKey(key)
    const VarInfo* variableKey(std::string_view key) const {
        auto found = variableIndex_.find(key);
        return found != variableIndex_.end() ? found->second : nullptr;
    }

    // The last mnemonics met, with what the lexer makes of them.
    struct KnownMnemonic {
        std::string text;
        // A text of 1 to 8 bytes as a number (NameHash::tail's bytes, or the
        // eight), with its length; the length alone for others.
        uint64_t word = 0;
        size_t size = 0;
        int code = Unknown;
        AsmCommand* command = nullptr;
        size_t entry = 0;    // the command's position in the registry
        WordOperands words = WordOperands::Labels;  // by the command's name
        bool whole = false;  // the word is the whole text
        // An instruction line of this mnemonic can be taken: the whole text
        // is one instruction word, its entry fits a TakenInstruction.
        bool taken = false;
    };
    static constexpr size_t MnemonicSlots = 64;
    KnownMnemonic mnemonics_[MnemonicSlots];

    const KnownMnemonic& mnemonic(std::string_view text) {
        const size_t n = text.size();
        if (n - 1 < 8) {
            // A short text (every mnemonic) by its bytes as one number. (The
            // multiplier gives each built-in mnemonic a slot of its own.)
            const uint64_t word = shortWord(text);
            KnownMnemonic& k = mnemonics_[(word * 0x390FF0F43FD40DD9ull) >> 58];
            if (k.word == word && k.size == n) return k;
            fillMnemonic(k, text);
            k.word = word;
            return k;
        }
        const size_t slot =
            n == 0 ? 0
                   : (n * 7 + static_cast<unsigned char>(text[0]) * 3 + static_cast<unsigned char>(text[n - 1])) %
                         MnemonicSlots;
        KnownMnemonic& k = mnemonics_[slot];
        if (k.size == n && k.code != Unknown && sameText(k.text, text)) return k;
        fillMnemonic(k, text);
        return k;
    }
    [[gnu::noinline]] void fillMnemonic(KnownMnemonic& k, std::string_view text) {
        PieceReader r(text, false);
        k.code = r.next();
        k.command = r.token.command;
        k.whole = r.atEnd();
        k.text = text;
        k.word = 0;
        k.size = text.size();
        const auto& entries = InstructionRegistry::instance().entries();
        k.entry = 0;
        while (k.entry < entries.size() && entries[k.entry] != k.command) ++k.entry;
        k.taken = k.code == InstrWord && k.whole && k.entry <= UINT16_MAX;
        k.words = k.taken ? wordOperandsOf(static_cast<const Instruction*>(k.command)->nameRef()) : WordOperands::Labels;
        // (Memos are filled once per mnemonic and slot: this is not asked
        // per instruction.)
        if (k.taken && std::string_view(static_cast<const Instruction*>(k.command)->nameRef()) == "New") newTaken_ = true;
    }

    // ---- statements ---------------------------------------------------------

    bool instructionLine(const InstructionLine& line) {
        const KnownMnemonic& m = mnemonic(line.mnemonic());
        if (m.code == DirectiveWord) return directiveLine(line);
        if (!m.taken) return false;
        RecordSink& sink = sink_;
        sink.start(static_cast<const Instruction&>(*m.command), m.words);
        PieceReader r(line.operandText());
        if (!operandList(r, sink, line) || sink.count() > UINT16_MAX) return false;
        program_.instructions.push_back(
            TakenInstruction{static_cast<uint16_t>(m.entry), static_cast<uint16_t>(sink.count())});
        ++a_.instructionCount;
        return true;
    }

    // A directive written as an instruction line: NewData only.
    bool directiveLine(const InstructionLine& line) {
        scratch_.assign(line.mnemonic());
        scratch_ += ' ';
        scratch_.append(line.operandText());
        PieceReader r(scratch_);
        r.next();
        if (r.text() != "NewData") return false;
        int token = r.next();
        int64_t elementCount = 1;
        if (token == LBracket) {
            if (r.next() != IntLit) return false;
            elementCount = parseIntText(r.text());
            if (r.next() != RBracket) return false;
            token = r.next();
        }
        if (token != IntLit) return false;
        const int64_t elementBytes = parseIntText(r.text());
        if (!chunkSizeAllowed(elementCount, elementBytes)) return false;
        if (r.next() != Comma || r.next() != IntLit) return false;
        const int32_t index = parseIntText(r.text());
        if (!chunkNumberAllowed(index)) return false;
        if (r.next() != Comma || r.next() != Ident) return false;
        const std::string_view freeName = r.text();
        if (r.next() != Semicolon) return false;
        declareChunk(a_, elementCount, elementBytes, index, freeName);
        return true;
    }

    // "Lab: name"
    bool labelLine(std::string_view text) {
        PieceReader r(text, false);
        if (r.next() != Ident || !r.atEnd() || !a_.inFunction) return false;
        const std::string_view name = r.text();
        auto label = std::make_shared<LabelInfo>();
        label->target = a_.instructionCount;
        lastLabelTarget_ = a_.instructionCount;
        label->function = a_.currentFunction;
        std::string key(name);
        key += a_.currentFunction;
        if (!a_.labels.emplace(std::move(key), std::move(label)).second) return false;
        if (!pending_.empty()) {
            auto waiting = pending_.find(name);
            if (waiting != pending_.end()) {
                for (size_t record : waiting->second) program_.records[record].value = a_.instructionCount;
                pending_.erase(waiting);
            }
        }
        return true;
    }

    // "Func name" and its '{'.
    bool function(std::string_view text) {
        if (a_.inFunction) return false;
        PieceReader r(text, false);
        if (r.next() != Ident || !r.atEnd()) return false;
        a_.inFunction = true;
        a_.currentFunction.assign(r.text());
        ++functionSerial_;
        a_.nextLocal = a_.currentFunction == "Main" ? -1 : -2;
        auto info = makeFunctionRecord();
        info->entry = a_.instructionCount;
        info->end = a_.instructionCount;
        info->frameSize = 0;
        info->frameBase = 0;
        info->paramCount = 0;
        info->localCount = 0;
        auto [entry, fresh] = functionIndex_.emplace(a_.currentFunction, info.get());
        if (!fresh) return false;
        current_ = info.get();
        opened_.emplace_back(&entry->first, std::move(info));
        // A memo of that name names a function from now on.
        NameMemo& m = names_[slotOf(entry->first)];
        if (m.name == entry->first) {
            m.function = true;
            m.functionKnown = true;
        }
        return true;
    }

    // "Var name;" or "Param name;", the name possibly followed by "[n]".
    bool declaration(std::string_view text, bool param) {
        // A local's text of one word (most declarations) is known from the
        // name memo: what the lexer makes of it is read once per name.
        // (Globals are few and read once.)
        NameMemo* memo = nullptr;
        bool oneWord = false;
        if (a_.inFunction) {
            memo = &memoOf(text);
            analyse(*memo);
            oneWord = memo->whole && memo->code == Ident;
        }
        std::string_view name = text;
        int32_t cells = 1;
        if (!oneWord && !readDeclaration(text, name, cells)) return false;
        auto var = makeVarRecord();
        var->cells = cells;
        std::string key(name);
        if (param || a_.inFunction) {
            if (!a_.inFunction) return false;
            if (param) {
                if (a_.nextLocal == -2) a_.paramsAllowed = true;
                if (!a_.paramsAllowed) return false;
            }
            if (static_cast<int64_t>(a_.nextLocal) - cells < std::numeric_limits<int32_t>::min() / 2) return false;
            var->offset = a_.nextLocal;
            a_.nextLocal -= cells;
            var->function = a_.currentFunction;
            var->isLocal = true;
            FunctionInfo& f = *current_;
            f.frameSize += cells;
            if (param) {
                f.paramCount += cells;
            } else {
                a_.paramsAllowed = false;
                f.localCount += cells;
            }
            key += a_.currentFunction;
        } else {
            if (static_cast<int64_t>(a_.globalCount) + cells > std::numeric_limits<int32_t>::max() / 2) return false;
            var->offset = a_.globalCount;
            var->isLocal = false;
            a_.globalCount += cells;
        }
        const VarInfo* declaredVar = var.get();
        auto [entry, fresh] = variableIndex_.emplace(std::move(key), declaredVar);
        if (!fresh) return false;
        declared_.emplace_back(&entry->first, std::move(var));
        if (declaredVar->isLocal) {
            // A memo of that name designates it in this function from now on.
            NameMemo& m = oneWord ? *memo : names_[slotOf(name)];
            if (oneWord || sameText(m.name, name)) {
                m.variable = declaredVar;
                m.scoped = true;
                m.variables = variableCount();
                m.functionSerial = functionSerial_;
            }
        }
        return true;
    }

    // "name;" or "name[n];" as the text of a declaration: its name and cells.
    [[gnu::noinline]] static bool readDeclaration(std::string_view text, std::string_view& name, int32_t& cells) {
        PieceReader r(text);
        if (r.next() != Ident) return false;
        name = r.text();
        if (r.peek() == '[') {
            r.next();
            if (r.next() != IntLit) return false;
            cells = parseIntText(r.text());
            if (cells < 0 || r.next() != RBracket) return false;
        }
        return r.nextSeparator() == Semicolon;
    }

    // ---- operands -----------------------------------------------------------

    bool operandList(PieceReader& r, RecordSink& ins, const InstructionLine& line) {
        const int n = static_cast<int>(ins.operandMasks().size());
        int token = 0;
        if (n == 0) {
            token = r.next();
        } else {
            if (!a_.inFunction) return false;
            for (int i = 0; i < n; ++i) {
                // An operand written as one word is looked up whole: the
                // token, its kind and its lookups are known from before.
                NameMemo* memo = nullptr;
                const size_t end = line.operandEnd(static_cast<size_t>(i));
                if (end != static_cast<size_t>(-1) && end > r.position()) {
                    memo = &memoOf(r.ahead(end));
                    analyse(*memo);
                }
                const uint32_t mask = ins.operandMasks()[static_cast<size_t>(i)];
                if (memo && memo->whole) {
                    r.take(end, memo->code, memo->command);
                    if (!wordOperand(r, ins, *memo, mask)) return false;
                } else {
                    token = r.next();
                    const VarInfo* found = nullptr;
                    const uint32_t kind = classify(token, r, ins, found, nullptr);
                    if ((kind & mask) == 0) return false;
                    if (!operand(r, ins, kind, found)) return false;
                }
                token = r.nextSeparator();
                if (token != Comma && i != n - 1) return false;
            }
        }
        return token == Semicolon;
    }

    // An operand that is one whole word (just taken) of memo m, where the
    // operand mask allows the kinds in mask: what classify and operand make
    // of it, with no '[' after the word (the text has a ',' or its end there).
    bool wordOperand(PieceReader& r, RecordSink& ins, NameMemo& m, uint32_t mask) {
        if (m.code == IntLit) {
            if ((mask & ValueKind::Int) == 0) return false;
            ins.appendInt(ValueKind::Int, m.intValue);
            return true;
        }
        if (m.code != Ident) {
            const VarInfo* found = nullptr;
            const uint32_t kind = classify(m.code, r, ins, found, &m);
            return (kind & mask) != 0 && operand(r, ins, kind, found);
        }
        const WordOperands words = ins.words();
        if (words != WordOperands::HostNames && !isFunction(m)) {
            if (const VarInfo* var = variableOf(m)) {
                if (var->cells != 1) return (mask & ValueKind::Array) != 0 && arrayElement(r, ins, var);
                if ((mask & ValueKind::Var) == 0) return false;
                ins.appendOffset(ValueKind::Var, var->offset);
                return true;
            }
            if (words != WordOperands::CallNames) return (mask & ValueKind::Label) != 0 && label(r, ins);
        }
        if ((mask & ValueKind::Name) == 0) return false;
        ins.appendNameOperand(r.token.text);
        return true;
    }

    // The kind the assembler gives the written operand starting at the token
    // just read; Null for anything it would refuse.
    uint32_t classify(int token, const PieceReader& r, const RecordSink& ins, const VarInfo*& found, NameMemo* memo) {
        switch (token) {
        case IntLit: return ValueKind::Int;
        case FloatLit: return ValueKind::Float;
        case StringLit: return ValueKind::String;
        case RetValWord: return ValueKind::RetVal;
        case DataChunkWord: return ValueKind::DataChunk;
        case Ident: break;
        default: return ValueKind::Null;
        }
        const WordOperands words = ins.words();
        if (words == WordOperands::HostNames) return ValueKind::Name;
        NameMemo& names = memo ? *memo : memoOf(r.token.text);
        if (isFunction(names)) return ValueKind::Name;
        if (const VarInfo* var = variableOf(names)) {
            found = var;
            return var->cells == 1 && r.peek() != '[' ? ValueKind::Var : ValueKind::Array;
        }
        if (words == WordOperands::CallNames) return ValueKind::Name;
        // A label of this function met already, or one further on (checked
        // when the text has been read).
        return ValueKind::Label;
    }

    bool scalar(PieceReader& r, RecordSink& ins, const VarInfo* found) {
        const VarInfo* var = found ? found : variableOf(memoOf(r.token.text));
        if (!var) return false;
        ins.appendOffset(ValueKind::Var, var->offset);
        return true;
    }

    bool arrayElement(PieceReader& r, RecordSink& ins, const VarInfo* found) {
        const VarInfo* var = found ? found : variableOf(memoOf(r.token.text));
        if (!var) return false;
        ins.appendOffset(ValueKind::Array | ValueKind::Var, var->offset);
        if (r.next() != LBracket) return false;
        const int token = r.next();
        if (token == Ident) {
            // The index variable goes by its plain name only.
            const VarInfo* index = variableKey(r.token.text);
            if (!index) return false;
            ins.appendOffset(ValueKind::Index | ValueKind::Var, index->offset);
        } else if (token == IntLit) {
            ins.appendInt(ValueKind::Index, parseIntText(r.token.text));
        } else {
            return false;
        }
        return r.next() == RBracket;
    }

    // DataChunk(handle)[element], the word DataChunk just read.
    bool chunkElement(PieceReader& r, RecordSink& ins) {
        using namespace std::string_view_literals;
        if (r.next() != LParen) return false;
        bool userData = false;
        int token = r.next();
        if (token == IntLit) {
            ins.appendInt(ValueKind::Int | ValueKind::DataChunk, parseIntText(r.token.text));
        } else if (token == Ident && r.token.text == "CurDataIndex"sv) {
            ins.appendKind(ValueKind::CurDataIndex | ValueKind::DataChunk);
        } else if (token == Ident && r.token.text == "UserData"sv) {
            userData = true;
        } else if (token == Ident) {
            if (!(r.peek() == '[' ? arrayElement(r, ins, nullptr) : scalar(r, ins, nullptr))) return false;
            ins.lastOperand().head |= ValueKind::DataChunk;
        } else {
            return false;
        }
        if (r.next() != RParen || r.next() != LBracket) return false;
        token = r.next();
        if (token == IntLit) {
            const int32_t element = parseIntText(r.token.text);
            // For user data the element number is the index of the entry.
            if (userData) ins.appendUserData(element);
            else ins.appendInt(ValueKind::Int, element);
        } else if (token == Ident && !userData) {
            if (!(r.peek() == '[' ? arrayElement(r, ins, nullptr) : scalar(r, ins, nullptr))) return false;
        } else {
            return false;
        }
        return r.next() == RBracket;
    }

    bool label(PieceReader& r, RecordSink& ins) {
        auto known = a_.labels.find(a_.scopedKey(r.token.text));
        if (known != a_.labels.end()) {
            ins.appendInt(ValueKind::Label, known->second->target);
            return true;
        }
        // The first "Lab: name" further on in the text, in whatever
        // function: its target is the number of instructions before it.
        const size_t record = ins.nextPosition();
        ins.appendInt(ValueKind::Label, 0);
        auto waiting = pending_.find(r.token.text);
        if (waiting == pending_.end())
            waiting = pending_.emplace(std::string(r.token.text), std::vector<size_t>()).first;
        waiting->second.push_back(record);
        return true;
    }

    bool operand(PieceReader& r, RecordSink& ins, uint32_t kind, const VarInfo* found) {
        switch (kind) {
        case ValueKind::Int: {
            ins.appendInt(ValueKind::Int, parseIntText(r.token.text));
            return true;
        }
        case ValueKind::Float: {
            const float f = parseFloatText(r.token.text);
            int32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            ins.appendOther(ValueKind::Float, bits);
            return true;
        }
        case ValueKind::String: {
            unescapeStringToken(r.token, scratch_);
            ins.appendOther(ValueKind::String, internString(a_, scratch_));
            return true;
        }
        case ValueKind::Var: return scalar(r, ins, found);
        case ValueKind::Array: return arrayElement(r, ins, found);
        case ValueKind::Label: return label(r, ins);
        case ValueKind::Name:
            ins.appendNameOperand(r.token.text);
            return true;
        case ValueKind::RetVal:
            ins.appendKind(ValueKind::RetVal);
            return true;
        case ValueKind::DataChunk: return chunkElement(r, ins);
        default: return false;
        }
    }
};

} // namespace

void PackedRecord::unpack(Value& v) const {
    const uint32_t k = kind();
    v.kind = k;
    switch (static_cast<Field>(head >> FieldShift)) {
    case None: break;
    case IntValue: v.intValue = value; break;
    case Offset: v.offset = value; break;
    case Other:
        if (k == ValueKind::Float) std::memcpy(&v.floatValue, &value, sizeof value);
        else if (k == ValueKind::String) v.stringIndex = value;
        else v.chunkIndex = value;
        if (k == ValueKind::UserData) v.intValue = value;
        break;
    }
}

bool assembleCodeLines(Assembler& assembler, const LineNumbering& lines) {
    if (!InstructionRegistry::instance().onlyBuiltIn()) return false;
    if (assembler.instructionCount != 0 || !assembler.code.empty() || assembler.lines.lineCount != 0 ||
        assembler.codeHandedOver || assembler.takenFromCodeLines)
        return false;
    BlockArray<Piece> pieces;
    DeclarationCounts declarations;
    if (!orderPieces(lines, pieces, declarations)) return false;
    auto program = std::make_unique<TakenProgram>();
    // At most one instruction a piece; most take one or two records.
    program->instructions.reserve(declarations.pieces);
    program->records.reserve(2 * declarations.pieces);
    Intake intake(assembler, *program);
    intake.expect(declarations);
    if (!intake.run(pieces)) return false;
    assembler.takenFromCodeLines = true;
    assembler.takenProgram = std::move(program);
    return true;
}

void buildTakenInstructions(Assembler& assembler) {
    std::unique_ptr<TakenProgram> program = std::move(assembler.takenProgram);
    if (!program) return;
    assembler.code.reserve(assembler.code.size() + program->instructions.size());
    const auto& entries = InstructionRegistry::instance().entries();
    size_t next = 0;
    for (size_t k = 0; k < program->instructions.size(); ++k) {
        const TakenInstruction& t = program->instructions[k];
        // (The intake takes instruction prototypes only.)
        std::unique_ptr<Instruction> ins = static_cast<const Instruction*>(entries[t.prototype])->cloneInstruction();
        for (uint32_t i = 0; i < t.recordCount; ++i) {
            const PackedRecord& r = program->records[next++];
            if (r.kind() == ValueKind::Name) {
                const NameSpan& span = program->nameSpans[static_cast<size_t>(r.value)];
                ins->appendNameOperand(std::string_view(program->names.data() + span.offset, span.length));
            } else {
                r.unpack(ins->appendOperand());
            }
        }
        ins->prepare();
        assembler.code.push_back(ins.get());
        ins.release();
    }
}

void setCodeLineIntake(bool direct) { directIntake = direct; }
bool codeLineIntakeDirect() { return directIntake; }
CodeLineIntakeCounts codeLineIntakeCounts() { return intakeCounts; }
void countCodeLineIntake(bool direct) {
    if (direct) ++intakeCounts.direct;
    else ++intakeCounts.throughText;
}

} // namespace GADRY_SCRIPT
