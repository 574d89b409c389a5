#include "compiler/CodeLine.h"

#include <charconv>
#include <cstring>
#include <cstdio>
#include <type_traits>

#include "compiler/CompileContext.h"
#include "compiler/SourceBuffer.h"
#include "platform/BlockMemory.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

// ---- operands ---------------------------------------------------------------

Operand Operand::ofInt(int32_t v) {
    Operand op;
    op.kind = OperandKind::Int;
    op.intValue = v;
    return op;
}

Operand Operand::ofFloat(float v) {
    Operand op;
    op.kind = OperandKind::Float;
    op.floatValue = v;
    return op;
}

namespace {

// An operand written as text: a string literal, a variable or array
// element, a label or a function name.
Operand textOperand(uint32_t kind, std::string text) {
    Operand op;
    op.kind = kind;
    op.text = std::move(text);
    return op;
}

} // namespace

Operand Operand::ofString(std::string s) { return textOperand(OperandKind::String, std::move(s)); }
Operand Operand::ofVar(std::string name) { return textOperand(OperandKind::Var, std::move(name)); }
Operand Operand::ofArrayVar(std::string elementText) {
    return textOperand(OperandKind::Var | OperandKind::Array, std::move(elementText));
}
Operand Operand::ofLabel(std::string name) { return textOperand(OperandKind::Label, std::move(name)); }
Operand Operand::ofName(std::string name) { return textOperand(OperandKind::Name, std::move(name)); }

Operand Operand::ofRetVal() {
    Operand op;
    op.kind = OperandKind::RetVal;
    return op;
}

Operand Operand::ofChunk(int32_t chunk, int32_t index) {
    Operand op;
    op.kind = OperandKind::DataChunk;
    op.chunkIndex = chunk;
    op.intValue = index;
    return op;
}

void chunkOperand(Operand& cell, const std::string& chunkExpr, const std::string& indexExpr) {
    cell.kind = OperandKind::DataChunk | OperandKind::Var;
    cell.text = "(" + chunkExpr + ")[" + indexExpr + "]";
}

namespace {

// A string literal goes into the assembly text with "@" before every double
// quote and every "@" of its text, so that the assembler's lexer reads back
// exactly the script's string.
void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '@') out += '@';
        out += c;
    }
    out += '"';
}

} // namespace

namespace {

// Appends the text of op to out (what operandText returns), without a
// temporary string for the common kinds.
void appendOperandText(std::string& out, const OperandRef& op) {
    switch (op.kind) {
    case OperandKind::Int: {
        char buf[16];
        auto result = std::to_chars(buf, buf + sizeof buf, op.intValue);
        out.append(buf, static_cast<size_t>(result.ptr - buf));
        return;
    }
    case OperandKind::String:
        appendQuoted(out, op.text);
        return;
    case OperandKind::Var:
    case OperandKind::Var | OperandKind::Array:
    case OperandKind::Label:
    case OperandKind::Name:
        out += op.text;
        return;
    case OperandKind::DataChunk | OperandKind::Var:
        out += "DataChunk";
        out += op.text;
        return;
    case OperandKind::RetVal:
        out += "RetVal";
        return;
    default: {
        // The kinds written from their numbers alone.
        Operand plain;
        plain.kind = op.kind;
        plain.intValue = op.intValue;
        plain.floatValue = op.floatValue;
        plain.chunkIndex = op.chunkIndex;
        out += operandText(plain);
        return;
    }
    }
}

} // namespace

std::string operandText(const Operand& op) {
    char buf[64];
    switch (op.kind) {
    case OperandKind::Int:
        std::snprintf(buf, sizeof buf, "%d", op.intValue);
        return buf;
    case OperandKind::Float:
        std::snprintf(buf, sizeof buf, "%f", static_cast<double>(op.floatValue));
        return buf;
    case OperandKind::String: {
        std::string out;
        appendQuoted(out, op.text);
        return out;
    }
    case OperandKind::DataChunk:
        std::snprintf(buf, sizeof buf, "DataChunk(%d)[%d]", op.chunkIndex, op.intValue);
        return buf;
    case OperandKind::UserData:
        std::snprintf(buf, sizeof buf, "DataChunk(UserData)[%d]", op.chunkIndex);
        return buf;
    case OperandKind::Var:
    case OperandKind::Var | OperandKind::Array:
    case OperandKind::Label:
    case OperandKind::Name:
        return op.text;
    case OperandKind::DataChunk | OperandKind::Var:
        return "DataChunk" + op.text;
    case OperandKind::RetVal:
        return "RetVal";
    default:
        return std::string();
    }
}

// ---- line numbers -------------------------------------------------------------

namespace {

// Every list, and every clearing of one, gets a number of its own.
uint64_t newListId() {
    static uint64_t last = 0;
    return ++last;
}

// Blocks for lines and texts: the first small (a short script touches
// little memory), each next one twice the size up to the largest.
constexpr size_t FirstBlockBytes = 4096;
constexpr size_t LargestBlockBytes = 65536;

} // namespace

LineNumbering::LineNumbering() : id_(newListId()) {}
LineNumbering::~LineNumbering() { freeAll(); }

void* LineNumbering::allocateInNewBlock(size_t bytes, size_t alignment) {
    if (nextBlockSize_ == 0) nextBlockSize_ = FirstBlockBytes;
    size_t size = nextBlockSize_;
    if (nextBlockSize_ < LargestBlockBytes) nextBlockSize_ *= 2;
    const size_t least = sizeof(Block) + bytes + alignment;
    if (size < least) size = least;
    auto* block = static_cast<Block*>(platform::takeBlock(size));
    block->previous = blocks_;
    block->size = size;
    blocks_ = block;
    free_ = reinterpret_cast<char*>(block) + sizeof(Block);
    end_ = reinterpret_cast<char*>(block) + size;
    return allocate(bytes, alignment);
}

char* LineNumbering::moveText(char* text, size_t size, size_t n) {
    char* p = static_cast<char*>(allocate(size + n, 1));
    if (size != 0) std::memcpy(p, text, size);
    return p;
}

// Every line keeps its texts in the list's memory: none needs a destructor,
// and the lines are freed with their blocks.
static_assert(std::is_trivially_destructible<InstructionLine>::value && std::is_trivially_destructible<LabelLine>::value &&
                  std::is_trivially_destructible<VarLine>::value &&
                  std::is_trivially_destructible<FunctionHeaderLine>::value,
              "code lines need no destructor");

void LineNumbering::freeAll() {
    lines_.clear();
    while (blocks_ != nullptr) {
        Block* previous = blocks_->previous;
        platform::giveBlock(blocks_, blocks_->size);
        blocks_ = previous;
    }
    free_ = end_ = nullptr;
    nextBlockSize_ = 0;
}

// The tree covers slots [top_ - n, top_), grown to take every slot an
// update reaches it at (a line's own slot may lie outside: below the range
// no update counts, above it all of them do). A shift of every slot from s
// on is a point update at s; the shift in force at a slot is the sum of the
// updates at it and below, which are the entries from its own on.
void LineNumbering::grow(int64_t slot) {
    const size_t n = raw_.size();
    if (n > 0 && slot < top_ && slot >= top_ - static_cast<int64_t>(n)) return;
    cacheValid_ = false;
    if (n == 0) {
        top_ = slot + 1;
        raw_.assign(16, 0);
        tree_.assign(17, 0);
        treeTotal_ = 0;
        return;
    }
    if (slot < top_) {
        // Below the range: new zero entries at the end. Of the new nodes
        // only those whose range reaches back into the old entries hold a
        // sum (the old entries from the node's first one on): the nodes
        // above the last old entry on its update path.
        const size_t need = static_cast<size_t>(top_ - slot);
        const size_t m = need > 2 * n ? need : 2 * n;
        raw_.resize(m, 0);
        tree_.resize(m + 1, 0);
        for (size_t i = n + (n & (~n + 1)); i <= m; i += i & (~i + 1))
            tree_[i] = static_cast<int32_t>(treeTotal_ - prefix(i - (i & (~i + 1))));
        return;
    }
    // Above the range: every entry moves, the tree is built again.
    const int64_t extra = slot + 1 - top_ > static_cast<int64_t>(n) ? slot + 1 - top_ : static_cast<int64_t>(n);
    const size_t m = n + static_cast<size_t>(extra);
    Counts raw(m, 0);
    for (size_t i = 0; i < n; ++i) raw[static_cast<size_t>(extra) + i] = raw_[i];
    raw_ = std::move(raw);
    top_ += extra;
    // Linear build of the tree from the raw updates.
    tree_.assign(m + 1, 0);
    for (size_t i = 1; i <= m; ++i) {
        tree_[i] += raw_[i - 1];
        size_t parent = i + (i & (~i + 1));
        if (parent <= m) tree_[parent] += tree_[i];
    }
}

void LineNumbering::flushPending() {
    if (pendingDelta_ == 0) return;
    const int64_t slot = pendingSlot_;
    const int64_t delta = pendingDelta_;
    pendingDelta_ = 0;
    grow(slot);
    cacheValid_ = false;
    const auto d = static_cast<int32_t>(delta);
    const size_t r = static_cast<size_t>(top_ - 1 - slot);
    raw_[r] += d;
    treeTotal_ += d;
    size_t m = raw_.size();
    for (size_t i = r + 1; i <= m; i += i & (~i + 1)) tree_[i] += d;
}

int64_t LineNumbering::shiftAtInTree(int64_t slot) const {
    return treeShift(slot) + (slot >= pendingSlot_ ? pendingDelta_ : 0);
}

int64_t LineNumbering::treeShift(int64_t slot) const {
    if (raw_.empty()) return 0;
    if (slot >= top_) return treeTotal_;
    if (slot < top_ - static_cast<int64_t>(raw_.size())) return 0;
    const size_t r = static_cast<size_t>(top_ - 1 - slot);
    if (cacheValid_) {
        if (cachedSlot_ == slot) return cachedShift_;
        // Walks over the lines in list order read consecutive slots: the
        // next slot's shift adds that slot's own update.
        if (cachedSlot_ + 1 == slot) {
            cachedSlot_ = slot;
            cachedShift_ += raw_[r];
            return cachedShift_;
        }
    }
    const int64_t sum = treeTotal_ - prefix(r);
    cachedSlot_ = slot;
    cachedShift_ = sum;
    cacheValid_ = true;
    return sum;
}

void LineNumbering::popFront() {
    if (lines_.empty()) return;
    lines_.pop_front();
    ++frontSlot_;
}

void LineNumbering::popBack() {
    if (lines_.empty()) return;
    lines_.pop_back();
    --backSlot_;
}

void LineNumbering::clear() {
    freeAll();
    id_ = newListId();
    frontSlot_ = backSlot_ = 0;
    forgetShifts();
}

void LineNumbering::forgetShifts() {
    top_ = 0;
    Counts().swap(raw_);
    Counts().swap(tree_);
    treeTotal_ = 0;
    lowUpdate_ = INT64_MAX;
    highUpdate_ = INT64_MIN;
    totalShift_ = 0;
    pendingSlot_ = 0;
    pendingDelta_ = 0;
    cacheValid_ = false;
}

void LineNumbering::settle() {
    if (lowUpdate_ == INT64_MAX) return; // no shift recorded
    // In list order the slots follow one another: the shift at each next
    // slot is the one before plus the updates at that slot itself.
    int64_t slot = frontSlot_;
    int64_t shift = lines_.empty() ? 0 : shiftAt(slot);
    const int64_t treeLow = top_ - static_cast<int64_t>(raw_.size());
    for (const CodeLineRef& ref : lines_) {
        if (slot != frontSlot_) {
            if (slot >= treeLow && slot < top_) shift += raw_[static_cast<size_t>(top_ - 1 - slot)];
            if (slot == pendingSlot_) shift += pendingDelta_;
        }
        CodeLine* line = ref.get();
        line->line.stored_ += static_cast<int32_t>(shift);
        if (line->form() == CodeLineForm::FunctionHeader)
            static_cast<FunctionHeaderLine*>(line)->endLine.stored_ += static_cast<int32_t>(shift);
        ++slot;
    }
    forgetShifts();
}

// ---- writing ------------------------------------------------------------------

namespace {

// The text of one line is put together in a buffer kept from line to line
// (compilations run one at a time).
std::string& lineText() {
    static std::string text;
    text.clear();
    return text;
}

} // namespace

namespace {

[[noreturn, gnu::noinline]] void mnemonicTooLong() { fatalError("error: instruction mnemonic too long"); }

} // namespace

inline void InstructionLine::startText(std::string_view m) {
    if (m.size() > 0xFFFF) mnemonicTooLong();
    char* text = line.numbering_->textRoom(m.size());
    LineNumbering::copyText(text, m.data(), m.size());
    mnemonicSize_ = static_cast<uint16_t>(m.size());
    text_ = text + m.size();
}

void InstructionLine::setMnemonic(std::string_view m) {
    if (text_ == nullptr) {
        startText(m);
        return;
    }
    if (m.size() > 0xFFFF) mnemonicTooLong();
    // A mnemonic set again: the whole text anew (the operands after it).
    const size_t size = m.size();
    char* text = line.numbering_->textRoom(size + textSize_);
    LineNumbering::copyText(text, m.data(), size);
    if (textSize_ != 0) std::memcpy(text + size, text_, textSize_);
    text_ = text + size;
    mnemonicSize_ = static_cast<uint16_t>(size);
}

#if defined(__GNUC__) && UINTPTR_MAX == UINT64_MAX
// The base's tail room holds the short fields (the Itanium layout).
static_assert(sizeof(InstructionLine) == 48, "an instruction line takes 48 bytes");
#endif

// firstOperandKind_ keeps a kind (any combination of the kind bits) in 16 bits.
static_assert(OperandKind::CurDataIndex * 2 - 1 <= 0xFFFF, "operand kinds fit 16 bits");

namespace {

// The text of an operand of a kind that is not written as is or as a
// number, put together in a buffer kept from call to call (compilations run
// one at a time).
[[gnu::noinline]] std::string_view madeOperandText(const OperandRef& op) {
    static std::string made;
    made.clear();
    appendOperandText(made, op);
    return made;
}

} // namespace

inline void InstructionLine::appendOperand(const OperandRef& op) {
    // The operand's text (a number written here, the others' own texts),
    // then the room for it and the ',' ahead of it taken at once.
    char buf[16];
    const char* piece;
    size_t n;
    switch (op.kind) {
    case OperandKind::Int: {
        auto result = std::to_chars(buf, buf + sizeof buf, op.intValue);
        piece = buf;
        n = static_cast<size_t>(result.ptr - buf);
        break;
    }
    case OperandKind::Var:
    case OperandKind::Var | OperandKind::Array:
    case OperandKind::Label:
    case OperandKind::Name:
        piece = op.text.data();
        n = op.text.size();
        break;
    default: {
        const std::string_view made = madeOperandText(op);
        piece = made.data();
        n = made.size();
        break;
    }
    }
    const size_t comma = operandCount_ == 0 ? 0 : 1;
    if (operandCount_ == 0) firstOperandKind_ = static_cast<uint16_t>(op.kind);
    if (n + comma != 0) {
        text_ = line.numbering_->growText(text_, textSize_, mnemonicSize_, n + comma);
        char* out = text_ + textSize_;
        if (comma != 0) *out++ = ',';
        LineNumbering::copyText(out, piece, n);
        textSize_ += static_cast<uint32_t>(n + comma);
    }
    if (operandCount_ < KeptEnds && textSize_ < NoEnd) ends_[operandCount_] = static_cast<uint16_t>(textSize_);
    ++operandCount_;
}

inline void InstructionLine::startText(std::string_view m, std::initializer_list<OperandRef> operands) {
    // The usual line: a few operands written as they are or as numbers.
    // Their texts are found first, then the whole text is taken at once and
    // written in one pass. Any other line goes operand by operand.
    constexpr size_t Few = 3;
    if (operands.size() <= Few && m.size() <= 0xFFFF) {
        char digits[Few][12];
        const char* pieces[Few];
        size_t sizes[Few];
        size_t total = m.size() + operands.size() - (operands.size() != 0 ? 1 : 0);
        size_t k = 0;
        for (const OperandRef& op : operands) {
            switch (op.kind) {
            case OperandKind::Int: {
                auto result = std::to_chars(digits[k], digits[k] + sizeof digits[k], op.intValue);
                pieces[k] = digits[k];
                sizes[k] = static_cast<size_t>(result.ptr - digits[k]);
                break;
            }
            case OperandKind::Var:
            case OperandKind::Var | OperandKind::Array:
            case OperandKind::Label:
            case OperandKind::Name:
                pieces[k] = op.text.data();
                sizes[k] = op.text.size();
                break;
            default:
                startText(m);
                addOperands(operands);
                return;
            }
            total += sizes[k];
            ++k;
        }
        char* text = line.numbering_->textRoom(total);
        LineNumbering::copyText(text, m.data(), m.size());
        mnemonicSize_ = static_cast<uint16_t>(m.size());
        text_ = text + m.size();
        char* out = text_;
        for (size_t i = 0; i < k; ++i) {
            if (i != 0) *out++ = ',';
            LineNumbering::copyText(out, pieces[i], sizes[i]);
            out += sizes[i];
            const size_t end = static_cast<size_t>(out - text_);
            if (end < NoEnd) ends_[i] = static_cast<uint16_t>(end);
        }
        textSize_ = static_cast<uint32_t>(out - text_);
        operandCount_ = static_cast<uint32_t>(k);
        if (k != 0) firstOperandKind_ = static_cast<uint16_t>(operands.begin()->kind);
        return;
    }
    startText(m);
    addOperands(operands);
}

void InstructionLine::addOperand(const OperandRef& op) { appendOperand(op); }

void InstructionLine::addOperands(std::initializer_list<OperandRef> operands) {
    for (const OperandRef& op : operands) appendOperand(op);
}

void InstructionLine::write(SourceBuffer& store) const {
    // "    " mnemonic " " operands ";", written straight into the store.
    const size_t n = 4 + mnemonicSize_ + 1 + textSize_ + 1;
    char* p = store.appendSpace(line, n);
    std::memcpy(p, "    ", 4);
    p += 4;
    if (mnemonicSize_ != 0) std::memcpy(p, text_ - mnemonicSize_, mnemonicSize_);
    p += mnemonicSize_;
    *p++ = ' ';
    if (textSize_ != 0) std::memcpy(p, text_, textSize_);
    p += textSize_;
    *p = ';';
}

void CodeLine::write(SourceBuffer& store) const {
    switch (form_) {
    case CodeLineForm::Instruction: static_cast<const InstructionLine*>(this)->write(store); break;
    case CodeLineForm::Label: static_cast<const LabelLine*>(this)->write(store); break;
    case CodeLineForm::Var: static_cast<const VarLine*>(this)->write(store); break;
    case CodeLineForm::FunctionHeader: static_cast<const FunctionHeaderLine*>(this)->write(store); break;
    }
}

void LabelLine::write(SourceBuffer& store) const {
    std::string& text = lineText();
    text += "Lab: ";
    text += labelName_;
    store.appendToLine(line, text);
}

namespace {

// Appends the pieces, one after the other, to line `index` of the store.
void appendPieces(SourceBuffer& store, int32_t index, std::initializer_list<std::string_view> pieces) {
    size_t n = 0;
    for (std::string_view piece : pieces) n += piece.size();
    char* p = store.appendSpace(index, n);
    for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(p, piece.data(), piece.size());
        p += piece.size();
    }
}

} // namespace

void VarLine::write(SourceBuffer& store) const { appendPieces(store, line, {"    Var ", varName_, ";"}); }

void FunctionHeaderLine::write(SourceBuffer& store) const {
    const int32_t first = line;
    appendPieces(store, first, {"Func ", functionName_});
    appendPieces(store, first + 1, {"{"});
    for (size_t i = 0; i < paramCount_; ++i)
        appendPieces(store, first + 2 + static_cast<int32_t>(i), {"    Param ", params_[i], ";"});
    appendPieces(store, endLine, {"}"});
}

void FunctionHeaderLine::addParam(std::string_view name) {
    if (paramCount_ == paramRoom_) {
        // A list twice as long; the old one stays unused in the list's memory.
        const uint32_t room = paramRoom_ == 0 ? 4 : paramRoom_ * 2;
        std::string_view* params = line.numbering_->room<std::string_view>(room);
        for (uint32_t i = 0; i < paramCount_; ++i) params[i] = params_[i];
        params_ = params;
        paramRoom_ = room;
    }
    params_[paramCount_++] = keep(name);
}

void writeCodeLines(const CompileContext& ctx, SourceBuffer& store) {
    for (const auto& line : ctx.codeLines.lines()) line->write(store);
}

// ---- factories ------------------------------------------------------------------

namespace {

// The line is numbered `number` as of now (a header's endLine 0).
template <class T>
T* registerLine(CompileContext& ctx, int32_t number = 0) {
    T* line = ctx.codeLines.make<T>();
    if (ctx.insertMode) {
        ctx.codeLines.shiftFrom(ctx.frontCount, 1);
        ctx.codeLines.pushFront(line, number);
        ++ctx.frontCount;
        ++ctx.insertedCount;
    } else {
        ctx.codeLines.pushBack(line, number);
    }
    return line;
}

} // namespace

InstructionLine* newInstructionLine(CompileContext& ctx) {
    ctx.outsideCodeMade |= !ctx.inFunction;
    return registerLine<InstructionLine>(ctx);
}
LabelLine* newLabelLine(CompileContext& ctx) {
    ctx.outsideCodeMade |= !ctx.inFunction;
    return registerLine<LabelLine>(ctx);
}
VarLine* newVarLine(CompileContext& ctx) { return registerLine<VarLine>(ctx); }
FunctionHeaderLine* newFunctionHeaderLine(CompileContext& ctx) { return registerLine<FunctionHeaderLine>(ctx); }

InstructionLine* emitInstruction(CompileContext& ctx, std::string_view mnemonic,
                                 std::initializer_list<OperandRef> operands) {
    ctx.outsideCodeMade |= !ctx.inFunction;
    InstructionLine* l = registerLine<InstructionLine>(ctx, ctx.nextLine++);
    // The mnemonic goes right after the line, its operand text after that.
    l->startText(mnemonic, operands);
    return l;
}

LabelLine* emitLabel(CompileContext& ctx, std::string_view labelName) {
    ctx.outsideCodeMade |= !ctx.inFunction;
    LabelLine* l = registerLine<LabelLine>(ctx, ctx.nextLine++);
    l->setLabelName(labelName);
    return l;
}

void removeNewestLine(CompileContext& ctx) {
    if (ctx.codeLines.empty()) return;
    if (ctx.insertMode) {
        ctx.codeLines.popFront();
        // The lines outside the front block (positions frontCount - 1 on,
        // now that the front line is gone) move up again.
        ctx.codeLines.shiftFrom(ctx.frontCount - 1, -1);
    } else {
        ctx.codeLines.popBack();
    }
}

void shiftOutsideLines(CompileContext& ctx, int32_t n) {
    if (ctx.insertMode) ctx.codeLines.shiftFrom(ctx.frontCount, n);
}

std::string newLabelName() {
    static long counter = 0;
    return "Label" + std::to_string(counter++);
}

} // namespace GADRY_SCRIPT
