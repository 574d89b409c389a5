// Data and arithmetic instructions: Mov, Add, Sub, Mul, Div, Mod, Exp, Neg,
// Not, Inc, Dec, SetChar, PushChar.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "assembler/Instructions.h"
#include "runtime/Execute.h"
#include "runtime/Fatal.h"
#include "runtime/Reclaim.h"

namespace GADRY_SCRIPT {

namespace {

// Float to integer towards zero; NaN gives 0 and values beyond the range
// saturate (the conversion itself would be undefined).
inline int32_t truncToInt(float f) {
    // NaN is the only value that differs from itself.
    if (f != f) return 0;
    // The bound is 2^31 because a float can't hold 2147483647. The largest float below it,
    // 2147483520, still converts exactly.
    if (f >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (f <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(f);
}

[[noreturn]] void divideByZero() { fatalError("runtime error: divide by zero"); }

// Bytes of memory a chunk really spans (for the raw contents copy).
inline uint64_t memorySpan(const DataChunk& c) {
    // The declared size is not always what is allocated: a spare cell spans one Value, and a host
    // chunk has no known end, so it sets no limit and the other chunk decides. Any other storage
    // gives 0, which makes the raw copy do nothing.
    switch (c.storage) {
    case DataChunk::Storage::Cells:
    case DataChunk::Storage::Raw:
        return c.size;
    case DataChunk::Storage::SpareCell:
        return sizeof(Value);
    case DataChunk::Storage::Host:
        return std::numeric_limits<uint64_t>::max();
    default:
        return 0;
    }
}

// Copies the contents of chunk u (from cell `from`) into the destination
// whose cell (cell `to` of chunk dst) referenced chunk old.
void contentsCopy(DataChunk& u, int32_t from, DataChunk& old, DataChunk& dst, int32_t to) {
    // HostPointerSize marks a chunk of unknown length, so the other chunk's size is used. With
    // both unknown nothing is copied, and with both known the smaller wins: 40 and 24 bytes give
    // 24.
    uint64_t n;
    if (u.size == HostPointerSize && old.size == HostPointerSize)
        n = 0;
    else if (u.size == HostPointerSize)
        n = old.size;
    else if (old.size == HostPointerSize)
        n = u.size;
    else
        n = u.size < old.size ? u.size : old.size;

    // A size that is not a whole number of cells means the memory can't be treated as Values. The
    // bytes are then copied from the start of u to the start of old, and from and to play no part.
    if (u.size % CellBytes != 0 || old.size % CellBytes != 0) {
        if (u.data == nullptr || old.data == nullptr) return;
        const uint64_t limit = std::min(memorySpan(u), memorySpan(old));
        if (n > limit) n = limit;
        // memmove, since u and old can be the same chunk or share memory.
        if (n > 0) std::memmove(old.data, u.data, static_cast<size_t>(n));
        return;
    }
    // From here old has only supplied a size; the cells written are those of dst from cell to
    // onwards. The count is cut to what remains on both sides. With n worth 8 cells, 10 cells in u
    // read from 4 and 5 cells in dst written from 2, it goes 8, 6, 3.
    int64_t count = static_cast<int64_t>(n / CellBytes);
    if (from < 0) from = 0;
    if (to < 0) to = 0;
    count = std::min<int64_t>(count, int64_t{u.cellCount()} - from);
    count = std::min<int64_t>(count, int64_t{dst.cellCount()} - to);
    if (count <= 0 || u.cells == nullptr || dst.cells == nullptr) return;
    Value* s = u.cells + from;
    Value* d = dst.cells + to;
    if (s == d) return;
    // Source and destination may overlap within one chunk. Copying 4 cells from 0 to 2 going
    // upwards would overwrite cells 2 and 3 before they are read, so that case runs from the last
    // cell down.
    if (d > s && d < s + count) {
        for (int64_t k = count - 1; k >= 0; --k) copyValue(d[k], s[k]);
    } else {
        for (int64_t k = 0; k < count; ++k) copyValue(d[k], s[k]);
    }
}

inline void recordReference(RuntimeState& s, const OperandAccess& dst, DataChunk& u, const DataChunk* old) {
    // Storing a reference to the chunk the cell already referenced adds no entry. The entry counts
    // matter because releaseFunctionRefs subtracts them from refCount when it clears a function's
    // map.
    if (old == &u) return;
    // The local flag of the destination chooses the map; there may be none, and then the reference
    // is counted but not recorded.
    if (RefMap* m = s.refMapFor(dst.local)) m->add(&u);
}

// Passed as a template argument, so the operation is chosen at compile time and each instruction
// gets its own branch-free version.
enum class ArithOp { Add, Sub, Mul, Div };

template <ArithOp op>
inline int32_t intOp(int32_t a, int32_t b) {
    // Unsigned arithmetic wraps where signed overflow would be undefined: 2147483647 + 1 gives
    // -2147483648.
    const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    if constexpr (op == ArithOp::Add) return static_cast<int32_t>(ua + ub);
    if constexpr (op == ArithOp::Sub) return static_cast<int32_t>(ua - ub);
    if constexpr (op == ArithOp::Mul) return static_cast<int32_t>(ua * ub);
    if constexpr (op == ArithOp::Div) {
        if (b == 0) divideByZero();
        // The lowest int divided by -1 does not fit and can trap on some processors; negating as
        // unsigned gives -2147483648 back.
        if (b == -1) return static_cast<int32_t>(0u - ua);
        // Rounds towards zero: -7 / 2 is -3.
        return a / b;
    }
}

template <ArithOp op>
inline double floatOp(double a, double b) {
    if constexpr (op == ArithOp::Add) return a + b;
    if constexpr (op == ArithOp::Sub) return a - b;
    if constexpr (op == ArithOp::Mul) return a * b;
    // No zero check here, unlike the integer case: a float divided by zero gives infinity or NaN
    // and the program goes on.
    if constexpr (op == ArithOp::Div) return a / b;
}

std::string removeAll(const std::string& text, const std::string& part) {
    // An empty part would be found at i every time without moving i forward, and the loop would
    // not end.
    if (part.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    // One pass from left to right; text joined by a removal is not searched again. Removing "ab"
    // from "aabb" finds it at 1, keeps "a", continues at 3 and appends "b", so the result is "ab".
    for (;;) {
        const size_t at = text.find(part, i);
        if (at == std::string::npos) break;
        out.append(text, i, at - i);
        i = at + part.size();
    }
    out.append(text, i, std::string::npos);
    return out;
}

template <ArithOp op>
inline void arithmetic(RuntimeState& s, const OperandAccess& da, const OperandAccess& sa) {
    // d is both the left operand and the place of the result, and its kind decides the kind of
    // arithmetic.
    Value& d = placeCell(s, da);
    const Value& src = sourceValue(s, sa);
    // For two strings, Add joins them and Sub removes every occurrence of the second from the
    // first. The result becomes a new table entry and d is pointed at it, so other cells that
    // share the old entry keep their text.
    if constexpr (op == ArithOp::Add || op == ArithOp::Sub) {
        if (d.kind == ValueKind::String && src.kind == ValueKind::String) {
            // Both are cells or literals: a release keeps their entries.
            if (s.strings.releaseDue()) [[unlikely]]
                releaseUnreachableStrings(s);
            const std::string& a = s.strings.get(d.stringIndex);
            const std::string& b = s.strings.get(src.stringIndex);
            if constexpr (op == ArithOp::Add)
                d.stringIndex = s.strings.appendJoined(a, b);
            else
                d.stringIndex = s.strings.adopt(removeAll(a, b));
            return;
        }
    }
    if (d.kind == ValueKind::Int) {
        // An Int destination stays Int, so a float operand is truncated before the operation, not
        // after: 5 + 2.9 gives 7, and 5 / 0.5 is a division by zero.
        const int32_t b = src.kind == ValueKind::Float ? truncToInt(src.floatValue) : src.intValue;
        d.intValue = intOp<op>(d.intValue, b);
    } else if (d.kind == ValueKind::Float) {
        const double b = src.kind == ValueKind::Float ? double{src.floatValue} : double(src.intValue);
        // Calculated in double and narrowed once at the end.
        d.floatValue = static_cast<float>(floatOp<op>(double{d.floatValue}, b));
    } else if (src.kind == ValueKind::Float) {
        // A destination that holds no number has no left operand, so it takes the source's number
        // whatever the operation is.
        d.kind = ValueKind::Float;
        d.floatValue = src.floatValue;
    } else {
        d.kind = ValueKind::Int;
        d.intValue = src.intValue;
    }
}

inline bool isNumber(const Value& v) { return v.kind == ValueKind::Int || v.kind == ValueKind::Float; }

} // namespace

namespace {

// Mov in every form: chunk destinations, counted references, contents copy.
[[gnu::noinline]] void moveValue(RuntimeState& s, const OperandAccess& da, const OperandAccess& sa) {
    // The order is fixed: find the destination, release the chunk it referenced, then find the
    // source and count the new reference.
    Value* d;
    DataChunk* dstChunk = nullptr;
    int32_t dstElement = 0;
    bool dstWhole = false;
    switch (da.form) {
    case OperandForm::Variable:
        d = &varCell(s, da.var);
        break;
    case OperandForm::ChunkElement: {
        const ChunkElementRef r = chunkElement(s, da);
        dstChunk = r.chunk;
        // Element -1 names the whole chunk; as a destination it is cell 0, but the flag is kept
        // because it changes how an element source is stored below.
        dstWhole = r.element == -1;
        dstElement = dstWhole ? 0 : r.element;
        d = &chunkCell(*r.chunk, dstElement);
        break;
    }
    default:
        d = &s.retVal;
        break;
    }

    DataChunk* old = nullptr;
    // Kinds are tested as bits here, not for equality. The old chunk is remembered after its
    // release because contentsCopy needs its size and recordReference compares it with the new
    // one.
    if (d->kind & ValueKind::DataChunk) {
        old = &s.chunks.get(d->chunkIndex);
        releaseReference(s, *old);
    }

    switch (sa.form) {
    case OperandForm::RetVal:
        // No count is added: Ret has already counted a chunk reference that it puts into RetVal.
        copyValue(*d, s.retVal);
        return;
    case OperandForm::Variable: {
        Value& t = varCell(s, sa.var);
        if (!(t.kind & ValueKind::DataChunk)) {
            copyValue(*d, t);
            return;
        }
        DataChunk& u = s.chunks.get(t.chunkIndex);
        ++u.refCount;
        // If a chunk cell already referenced a chunk, the contents are copied as well. This must
        // come before the copy into d, because contentsCopy starts writing at d itself and would
        // overwrite the new reference.
        if (dstChunk != nullptr && old != nullptr) contentsCopy(u, 0, *old, *dstChunk, dstElement);
        copyValue(*d, t);
        recordReference(s, da, u, old);
        return;
    }
    case OperandForm::ChunkElement: {
        const ChunkElementRef r = chunkElement(s, sa);
        DataChunk& u = *r.chunk;
        // One element into a plain cell copies just the value. In this and the other element cases
        // the count goes to u, the chunk that holds the element, whatever the element contains.
        if (r.element != -1 && !dstWhole && old == nullptr) {
            ++u.refCount;
            copyValue(*d, chunkCell(u, r.element));
        } else {
            ++u.refCount;
            if (dstChunk != nullptr && old != nullptr) {
                // Here the contents replace the reference: d gets whatever the first copied cell
                // holds, and no reference to u is stored.
                contentsCopy(u, r.element == -1 ? 0 : r.element, *old, *dstChunk, dstElement);
            } else {
                // The chunk gets its memory before a cell refers to it, so code that follows the
                // reference finds cells there.
                ensureChunkMemory(u);
                setChunkRef(*d, r.number);
            }
        }
        recordReference(s, da, u, old);
        return;
    }
    default:
        copyValue(*d, sa.literal);
        return;
    }
}

} // namespace

void MovInstruction::execute(RuntimeState& s) {
    const OperandAccess& da = access_[0];
    const OperandAccess& sa = access_[1];
    // Variable to variable with no chunk reference on either side (strings,
    // numbers): a plain copy. The cells are found in the same order as in
    // moveValue and nothing changes before both are found, so an error is
    // raised as there.
    if (da.form == OperandForm::Variable && sa.form == OperandForm::Variable) {
        Value& d = varCell(s, da.var);
        if (!(d.kind & ValueKind::DataChunk)) {
            const Value& t = varCell(s, sa.var);
            if (!(t.kind & ValueKind::DataChunk)) {
                copyValue(d, t);
                return;
            }
        }
    }
    moveValue(s, da, sa);
}

void AddInstruction::execute(RuntimeState& s) { arithmetic<ArithOp::Add>(s, access_[0], access_[1]); }
void SubInstruction::execute(RuntimeState& s) { arithmetic<ArithOp::Sub>(s, access_[0], access_[1]); }
void MulInstruction::execute(RuntimeState& s) { arithmetic<ArithOp::Mul>(s, access_[0], access_[1]); }
void DivInstruction::execute(RuntimeState& s) { arithmetic<ArithOp::Div>(s, access_[0], access_[1]); }

void ModInstruction::execute(RuntimeState& s) {
    Value& d = placeCell(s, access_[0]);
    const Value& src = sourceValue(s, access_[1]);
    // Remainder is defined for Int destinations only; any other kind becomes Null, even if the
    // source is zero.
    if (d.kind != ValueKind::Int) {
        d.kind = ValueKind::Null;
        return;
    }
    int32_t b;
    if (src.kind == ValueKind::Float)
        b = truncToInt(src.floatValue);
    else if (src.kind == ValueKind::Int)
        b = src.intValue;
    else
        return;
    // Tested after truncation, so a source of 0.5 also ends here.
    if (b == 0) divideByZero();
    // The lowest int % -1 overflows in C++ although the remainder is 0 for any value. Otherwise
    // the sign follows the left operand: -7 % 3 is -1.
    d.intValue = b == -1 ? 0 : d.intValue % b;
}

void ExpInstruction::execute(RuntimeState& s) {
    Value& d = placeCell(s, access_[0]);
    const Value& src = sourceValue(s, access_[1]);
    // A source that is not a number counts as 0, so the result is 1. The destination's old value
    // is not used, and x is read before d is written, so both operands can be the same cell.
    double x = 0.0;
    if (src.kind == ValueKind::Int)
        x = src.intValue;
    else if (src.kind == ValueKind::Float)
        x = src.floatValue;
    d.kind = ValueKind::Float;
    d.floatValue = static_cast<float>(std::exp(x));
}

void NegInstruction::execute(RuntimeState& s) {
    Value& d = placeCell(s, access_[0]);
    // Wraps like intOp: the lowest int is its own negative. Cells of other kinds are left alone.
    if (d.kind == ValueKind::Int)
        d.intValue = static_cast<int32_t>(0u - static_cast<uint32_t>(d.intValue));
    else if (d.kind == ValueKind::Float)
        d.floatValue = -d.floatValue;
}

// A zero number becomes 1 of its kind, any other number 0 of its kind, and
// a cell of any other kind Int 0 (as conditions treat those values).
void NotInstruction::execute(RuntimeState& s) {
    Value& d = placeCell(s, access_[0]);
    bool zero;
    if (d.kind == ValueKind::Int)
        zero = d.intValue == 0;
    else if (d.kind == ValueKind::Float)
        zero = d.floatValue == 0.0f;
    else {
        d.kind = ValueKind::Int;
        d.intValue = 0;
        return;
    }
    // Both number fields are written and the kind is kept, so the cell reads correctly as Int or
    // Float without another test.
    d.intValue = zero ? 1 : 0;
    d.floatValue = zero ? 1.0f : 0.0f;
}

void IncInstruction::execute(RuntimeState& s) {
    Value& d = placeCell(s, access_[0]);
    // Wraps at the top of the range. A float of 16777216 or more can stay unchanged, since the sum
    // is rounded back to float precision.
    if (d.kind == ValueKind::Int)
        d.intValue = static_cast<int32_t>(static_cast<uint32_t>(d.intValue) + 1u);
    else if (d.kind == ValueKind::Float)
        d.floatValue = static_cast<float>(double{d.floatValue} + 1.0);
    else {
        // A cell without a number counts as zero and becomes Int 1.
        d.kind = ValueKind::Int;
        d.intValue = 1;
    }
}

void DecInstruction::execute(RuntimeState& s) {
    Value& d = placeCell(s, access_[0]);
    if (d.kind == ValueKind::Int)
        d.intValue = static_cast<int32_t>(static_cast<uint32_t>(d.intValue) - 1u);
    else if (d.kind == ValueKind::Float)
        d.floatValue = static_cast<float>(double{d.floatValue} - 1.0);
    else {
        d.kind = ValueKind::Int;
        d.intValue = 1;
    }
}

void SetCharInstruction::execute(RuntimeState& s) {
    Value& d = placeCell(s, access_[0]);
    if (d.kind != ValueKind::String) stringIndexOutOfRange();
    const int32_t pos = sourceValue(s, access_[1]).intValue;
    const Value& src = sourceValue(s, access_[2]);
    if (src.kind != ValueKind::String) stringIndexOutOfRange();
    const std::string& text = s.strings.get(src.stringIndex);
    // Only the first character of the source is used, and an empty source writes a zero byte. It
    // is taken out before setChar runs because source and destination may share one entry.
    const char c = text.empty() ? '\0' : text[0];
    s.strings.setChar(d.stringIndex, pos, c);
}

void PushCharInstruction::execute(RuntimeState& s) {
    const Value& src = sourceValue(s, access_[0]);
    if (src.kind != ValueKind::String) stringIndexOutOfRange();
    const int32_t pos = sourceValue(s, access_[1]).intValue;
    // src is a cell or a literal: a release keeps its entry.
    if (s.strings.releaseDue()) [[unlikely]]
        releaseUnreachableStrings(s);
    const std::string& text = s.strings.get(src.stringIndex);
    // The position just past the end is allowed and gives an empty string, so a script can walk to
    // the end of a text. For "abc", 0 to 2 push a character, 3 pushes "", and -1 or 4 is an error.
    if (pos < 0 || static_cast<size_t>(pos) > text.size()) stringIndexOutOfRange();
    const int32_t index = static_cast<size_t>(pos) == text.size() ? s.strings.append(std::string_view())
                                                                   : s.strings.appendChar(text[pos]);
    s.stack->push(Value::makeString(index));
}

// ---- conditional jumps ----------------------------------------------------------

namespace {

enum class Cmp { Eq, Ne, Gt, Lt, Ge, Le };

template <Cmp op, class T>
inline bool holds(const T& a, const T& b) {
    if constexpr (op == Cmp::Eq) return a == b;
    if constexpr (op == Cmp::Ne) return a != b;
    if constexpr (op == Cmp::Gt) return a > b;
    if constexpr (op == Cmp::Lt) return a < b;
    if constexpr (op == Cmp::Ge) return a >= b;
    if constexpr (op == Cmp::Le) return a <= b;
}

template <Cmp op>
inline bool compareValues(RuntimeState& s, const Value& a, const Value& b) {
    if (a.kind == ValueKind::Int && b.kind == ValueKind::Int) return holds<op>(a.intValue, b.intValue);
    if (a.kind == ValueKind::String && b.kind == ValueKind::String) {
        // Strings compare by content: two entries with equal text are equal even if their indexes
        // differ.
        const std::string& x = s.strings.get(a.stringIndex);
        const std::string& y = s.strings.get(b.stringIndex);
        if constexpr (op == Cmp::Eq || op == Cmp::Ne) {
            // Equality needs no ordering: the lengths first, then the first
            // byte (one-character texts end there), then the rest.
            const size_t n = x.size();
            const bool same = n == y.size() &&
                              (n == 0 || (x[0] == y[0] && (n == 1 || std::memcmp(x.data() + 1, y.data() + 1, n - 1) == 0)));
            return op == Cmp::Eq ? same : !same;
        } else {
            // Byte order, so "Z" comes before "a" and a text before any longer text that begins
            // with it.
            return holds<op>(x.compare(y), 0);
        }
    }
    if (isNumber(a) && isNumber(b)) {
        // Every 32-bit int and every float is exact as a double, so mixed comparisons lose
        // nothing: Int 1 equals Float 1.0.
        const double x = a.kind == ValueKind::Float ? double{a.floatValue} : double(a.intValue);
        const double y = b.kind == ValueKind::Float ? double{b.floatValue} : double(b.intValue);
        return holds<op>(x, y);  // IEEE: NaN makes all false but !=
    }
    // Any other pair of kinds fails every comparison, Ne included, so no conditional jump is
    // taken.
    return false;
}

template <Cmp op>
inline void conditionalJump(RuntimeState& s, const OperandAccess* acc) {
    const Value& a = placeCell(s, acc[0]);
    const Value& b = sourceValue(s, acc[1]);
    // ip gets one less than the target, as in Ret, so that the step to the next instruction lands
    // on it: a jump to 10 stores 9. If the condition fails, ip is untouched and execution falls
    // through.
    if (compareValues<op>(s, a, b)) s.ip = acc[2].literal.intValue - 1;
}

} // namespace

void JmpInstruction::execute(RuntimeState& s) { s.ip = access_[0].literal.intValue - 1; }
void JeInstruction::execute(RuntimeState& s) { conditionalJump<Cmp::Eq>(s, access_); }
void JneInstruction::execute(RuntimeState& s) { conditionalJump<Cmp::Ne>(s, access_); }
void JgInstruction::execute(RuntimeState& s) { conditionalJump<Cmp::Gt>(s, access_); }
void JlInstruction::execute(RuntimeState& s) { conditionalJump<Cmp::Lt>(s, access_); }
void JgeInstruction::execute(RuntimeState& s) { conditionalJump<Cmp::Ge>(s, access_); }
void JleInstruction::execute(RuntimeState& s) { conditionalJump<Cmp::Le>(s, access_); }

} // namespace GADRY_SCRIPT
