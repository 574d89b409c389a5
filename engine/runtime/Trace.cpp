#include "runtime/Trace.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <map>
#include <set>
#include <type_traits>
#include <typeinfo>

#include "assembler/Instructions.h"
#include "runtime/CallFrame.h"
#include "runtime/DataChunk.h"
#include "runtime/HostCall.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

namespace {

bool g_tracesEnabled = true;

// Where a cell lies: an absolute stack index, relative to the frame pointer,
// or relative to the stack top at the start of the trace.
enum Base : uint8_t { Absolute = 0, FrameRelative = 1, TopRelative = 2 };

enum class Op : uint8_t {
    Load,         // r[dst] = cell(base, cell) (must be an integer)
    LoadRet,      // r[dst] = retVal (must be an integer)
    CheckStore,   // cell(base, cell) must not hold a chunk reference
    LoadElem,     // r[dst] = array element (dynamic index)
    StoreElem,    // array element = r[a] (dynamic index)
    LoadChunk,    // r[dst] = chunk element (must be an integer)
    StoreChunk,   // chunk element = r[a] (must not hold a chunk reference)
    LoadMember,   // LoadChunk with the chunk in a variable's cell and a fixed element
    StoreMember,  // StoreChunk the same way
    Add,
    Sub,
    Mul,
    Div,          // r[b] != 0
    Mod,          // r[b] != 0
    DivBy,        // Div by a constant neither 0 nor -1 (nothing to check)
    ModBy,        // Mod the same way
    Compare,      // r[dst] = r[a] <cond> r[b]
    Branch,       // leave: ip = r[a] <cond> r[b] ? ip : ip2
    Fork,         // r[a] <cond> r[b]: go on at bodyOp (the side compiled for the jump); else at the next op
    LoopBranch,   // (r[a] <cond> r[b]) == loopWhen: moves, go on at bodyOp; else leave at ip
    AddLoop,      // r[dst] = r[a] + r[b], then LoopBranch on r[dst] <cond> r[indexReg] (the next op is that branch)
    PushRef,      // stack cell ip2 (from the top) = copy of cell(base, cell), an object reference
                  // (first r[a] written into it as an integer when indexInReg)
    SideExit,     // leave to ip when r[a] <cond> r[b]
    LoadStr,      // r[dst] = stringIndex of cell(base, cell) (must be a string)
    StrAdd,       // r[dst] = new entry joining r[a] and r[b] (entries in the table)
    StrChar,      // r[dst] = new entry: character r[b] of entry r[a] (0 .. length), as PushChar
    StrEq,        // r[dst] = entries r[a] and r[b] hold the same text (entries in the table)
    StoreField,   // cell(base, cell).intValue (stringIndex when str) = r[a], the kind left as it is
    CallFrame,    // write back, make the call at ip, go on in the callee (frame step cell)
    RetFrame,     // write back, make the return at ip, go on at the caller's ip2 (frame step cell)
    NativeCall,   // write back, make the call at ip and run the callee's body (callee cell), go on after it
    NativeRet,    // body only: write back, make the return at ip with the integer r[a], end the body
    HostCall,     // write back, run the CallHost at ip, go on after it (host part cell)
    LoadElemLocal,   // LoadElem of a local array, the index in a register: below indexBelow no alias check
    StoreElemLocal,  // StoreElem the same way
    AddLoopLt,       // AddLoop on 'less than', going round when it holds, without moves
    StoreElemLoop,   // StoreElemLocal, then the AddLoopLt right after it (which stays in place)
    StoreChunkSeen,  // StoreChunk of an element the trace has read or written before (nothing to check)
    LoadMemberAt,    // LoadChunk with the chunk in a variable's cell and the element in a register
    StoreMemberAt,   // StoreChunk the same way
    Exit,         // leave: ip
};

enum class Cond : uint8_t { Eq, Ne, Gt, Lt, Ge, Le };

struct Entry {
    uint8_t base;
    uint8_t reg;
    bool str;  // the register holds a string position, else an integer
    int32_t cell;
};

struct Place {
    uint8_t base;  // Absolute or FrameRelative
    int32_t cell;
    bool operator<(const Place& o) const { return base != o.base ? base < o.base : cell < o.cell; }
    bool operator==(const Place& o) const { return base == o.base && cell == o.cell; }
};

// What the state holds before an instruction: the cells with values not
// written yet, the stack top, and the instruction's index.
struct Snapshot {
    int32_t ip = 0;
    int32_t topDelta = 0;
    uint32_t first = 0;
    uint32_t count = 0;     // integer entries from first on
    // They come by base: absolute cells, then frame cells, then stack
    // cells.
    uint32_t absoluteCount = 0;
    uint32_t frameCount = 0;
    uint32_t strCount = 0;  // string entries after them
    uint32_t all() const { return count + strCount; }
};

// An integer a native call or return writes back: the cell as a byte
// offset from its base, and the register.
struct PendingInt {
    std::ptrdiff_t offset;
    uint32_t reg;
};

// (Its fields by size, the one-byte ones first: an op fills two cache lines
// and no more.)
struct TraceOp {
    Op op;
    Cond cond = Cond::Eq;
    uint8_t dst = 0, a = 0, b = 0;
    uint8_t base = 0;
    // NativeCall / NativeRet in a body: up to BodyPendingAbsolute absolute
    // cells a and up to BodyPendingOther other cells f as
    // a * (BodyPendingOther + 1) + f, written out together; else
    // BodyPendingAny.
    uint8_t bodyPending = 0;
    // NativeCall in a body, of the body's own function: the trace goes on
    // with the caller's frame and stack cells it knew before the call, so
    // the callee must be this body and write nothing below its frame
    // (Trace::keepsAcross).
    bool keepsCells = false;
    // NativeCall in a body with few pending integers: the absolute cells
    // among them are all temporaries, which the call makes Null, so only
    // their intValue is written before it (their kind too where the call
    // cannot be made).
    bool tempsValueOnly = false;
    // LoadElem / StoreElem: the array is local; its index is in a register
    // (else the index is the intValue of cell(indexBase, indexCell)).
    bool arrayLocal = false;
    bool indexInReg = false;
    uint8_t indexReg = 0;
    uint8_t indexBase = 0;
    // LoadChunk / StoreChunk: the chunk (a number, CurDataIndex or the
    // chunkIndex of a variable's cell) and the element (a number or, as for
    // arrays, the index fields).
    HandleForm handle = HandleForm::Number;
    bool elementConst = false;
    // LoopBranch: the registers carried into the next round.
    bool loopWhen = false;
    bool moveInOrder = true;  // the moves may run one after the other
    // PushRef: the value written first (indexInReg) is a string position;
    // NativeCall: so is the value pending for the return information's cell;
    // StoreField: the field is stringIndex.
    bool str = false;
    // NativeCall in a trace: its pending absolute cells a, frame cells f and
    // stack cells k as a * 16 + f * 4 + k when a <= 5, f <= 3 and k <= 3,
    // written out together; else TracePendingAny.
    uint8_t tracePending = 0;
    int32_t cell = 0;
    int32_t snap = 0;  // snapshot to leave with
    int32_t ip = 0, ip2 = 0;
    int32_t arrayOffset = 0;
    int32_t indexCell = 0;
    uint32_t aliasFirst = 0, aliasCount = 0;  // cached places the element must not be
    int32_t chunkNumber = 0;
    int32_t element = 0;
    uint32_t moveFirst = 0, moveCount = 0;
    int32_t bodyOp = 0;
    // LoadElemLocal / StoreElemLocal: an index below it gives a cell that is
    // none of the cached ones.
    int32_t indexBelow = 0;
    // NativeCall / NativeRet: the integers its snapshot leaves pending (the
    // absolute cells, the frame cells, the stack cells) and the stack top it
    // leaves, resolved once the trace is built.
    uint32_t pendingAbsolute = 0, pendingFrame = 0, pendingCount = 0;
    int32_t pendingTop = 0;
    const PendingInt* pending = nullptr;
    union Link {
        // The op at bodyOp, once the trace is built.
        const TraceOp* body;
        // NativeCall: the callee's slot in the cache's bodies, resolved once
        // the trace is built (the cache drops its traces whenever it makes
        // that table again).
        const Trace** bodySlot;
    };
    Link link{nullptr};
    // NativeCall: its callee (callees[cell]), resolved once the trace is built.
    FunctionInfo* callee = nullptr;
    // Where the runner goes on with it (where it dispatches with computed
    // gotos): the operation's own code, or for a body's native call or
    // return with few pending integers the code that writes exactly those.
    // Set once the trace is built (setEntries).
    void* entry = nullptr;
};
static_assert(sizeof(TraceOp) <= 128, "two cache lines");

struct Move {
    uint8_t from, to;
};

// The cells one part of a trace uses, relative to the stack top and frame
// pointer that part starts with.
struct CellRanges {
    int32_t minDelta = 0;
    int32_t maxDelta = 0;
    int64_t maxGlobal = -1;
    int64_t minGlobal = 0;
    bool hasLocal = false;
    int32_t minLocal = 0, maxLocal = 0;
};

// A call or return inside a trace: the part after it starts with the
// callee's (or the caller's) frame.
struct FrameStep {
    FunctionInfo* callee = nullptr;  // CallFrame
    CellRanges next;                 // the cells of the part after it
    // CallFrame: the part after it starts with the frame pointer at the
    // top, so its checks come down to the lowest top it can start with.
    int64_t minCalleeTop = 0;
    // RetFrame: the operand when it is a global cell (retCell >= 0) or an
    // integer literal (retIsLiteral); anything else goes through the
    // instruction.
    int32_t retCell = -1;
    bool retIsLiteral = false;
    int32_t retLiteral = 0;
};

// The part of a trace after a host call: its cells, and the bounds they fit
// in, worked out once: the stack top t and frame pointer f it starts with
// must have t >= lowTop, t + cells.maxDelta <= the stack size and, when it
// uses frame cells, f >= lowFp and t >= f + localGap.
struct HostPart {
    CellRanges cells;
    int64_t lowTop = 0, lowFp = 0, localGap = 0;
    int64_t globalLow = 1, globalHigh = 0;  // as the run keeps them
};

// The lowest stack top (equal to the frame pointer) a part with cells c can
// start with; INT64_MAX when none.
inline int64_t lowestCalleeTop(const CellRanges& c) {
    int64_t low = -int64_t{c.minDelta};
    if (c.maxGlobal >= 0) low = std::max(low, c.maxGlobal - c.minDelta + 1);
    if (c.hasLocal) {
        if (c.maxLocal >= c.minDelta) return INT64_MAX;
        low = std::max(low, -int64_t{c.minLocal});
        if (c.maxGlobal >= 0) low = std::max(low, c.maxGlobal - c.minLocal + 1);
    }
    return low;
}

constexpr int MaxRegs = 250;
// Body traces nested in native calls at most (a level run by a runner of its
// own takes about 1 KB of machine stack, its registers being in the cache's
// bodyRegisters, so at most about 50 KB below the run loop; a host running
// scripts on a small thread stack needs that), and the registers a body may
// take.
constexpr int MaxNativeDepth = 48;
constexpr int32_t MaxBodyRegs = 256;
// A body's native calls and returns write back up to this many absolute
// cells and this many others in one go.
constexpr uint32_t BodyPendingAbsolute = 5, BodyPendingOther = 3;
constexpr uint8_t BodyPendingAny = (BodyPendingAbsolute + 1) * (BodyPendingOther + 1);
// The runner's entries for a body's native calls and returns by what they
// write back, after the operations' own in its table.
constexpr uint8_t ShapedCall = static_cast<uint8_t>(Op::Exit) + 1;
constexpr uint8_t ShapedRet = ShapedCall + BodyPendingAny;
// A body's native calls whose pending absolute cells are all temporaries
// (see TraceOp::tempsValueOnly), by what they write back.
constexpr uint8_t ShapedTempsCall = ShapedRet + BodyPendingAny;
// The returns of a body that calls its own function, by what they write
// back and then in any form: such a body's runner may be running one of
// those calls itself (see runOps).
constexpr uint8_t ShapedSelfRet = ShapedTempsCall + BodyPendingAny;
constexpr uint8_t SelfRetAny = ShapedSelfRet + BodyPendingAny;
// Then a fork on 'less than' (the most common by far), and an AddLoop on
// 'less than', going round when it holds, with one value carried over.
constexpr uint8_t ForkLt = SelfRetAny + 1;
constexpr uint8_t AddLoopLtMove = ForkLt + 1;
constexpr uint8_t RunnerEntries = AddLoopLtMove + 1;
constexpr uint8_t TracePendingAny = 0xff;
constexpr size_t ConstBlock = 8;
constexpr int MaxInstructions = 160;
constexpr uint32_t MaxLoopValues = 48;
constexpr size_t MaxSides = 6;
constexpr int32_t MaxSideInstructions = 48;

// Per condition, whether it holds when a < b (bit 0), a == b (bit 1) and
// a > b (bit 2): the outcome without a jump on the condition.
constexpr uint8_t CondMask[] = {2, 5, 4, 1, 6, 3};  // Eq, Ne, Gt, Lt, Ge, Le

template <class T>
inline bool holds(Cond c, T a, T b) {
    const int order = (a > b) - (a < b) + 1;
    return (CondMask[static_cast<uint8_t>(c)] >> order) & 1;
}

// The same, with the condition loops close on most taken first.
inline bool holdsAtRun(Cond c, int32_t a, int32_t b) { return c == Cond::Lt ? a < b : holds(c, a, b); }

inline int32_t wrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t wrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// b != 0; -1 as the instructions do it (no overflow trap).
inline int32_t intDiv(int32_t a, int32_t b) { return b == -1 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b; }
inline int32_t intMod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }

// An integer cell as the copy rule leaves it: kind and intValue written, the
// other fields kept.
inline void writeInt(Value& c, int32_t v) {
    c.kind = ValueKind::Int;
    c.intValue = v;
}

// A string cell the same way: kind and stringIndex.
inline void writeStr(Value& c, int32_t v) {
    c.kind = ValueKind::String;
    c.stringIndex = v;
}


// The string operations of a trace, out of line (they are long next to the
// integer ones): the new entry's position, or -1 when a check fails (no
// entry made then).
[[gnu::noinline]] int32_t traceJoin(StringTable& tab, int32_t a, int32_t b) {
    if (!tab.valid(a) || !tab.valid(b)) return -1;
    return tab.appendJoined(tab[a], tab[b]);
}

[[gnu::noinline]] int32_t traceChar(StringTable& tab, int32_t a, int32_t pos) {
    if (!tab.valid(a)) return -1;
    const std::string& text = tab[a];
    if (pos < 0 || static_cast<size_t>(pos) > text.size()) return -1;
    return static_cast<size_t>(pos) == text.size() ? tab.append(std::string_view())
                                                   : tab.appendChar(text[static_cast<size_t>(pos)]);
}

// 1 or 0: entries a and b hold the same text; -1: one is outside the table.
[[gnu::noinline]] int32_t traceSame(const StringTable& tab, int32_t a, int32_t b) {
    if (!tab.valid(a) || !tab.valid(b)) return -1;
    const std::string& x = tab[a];
    const std::string& y = tab[b];
    const size_t n = x.size();
    return n == y.size() && (n == 0 || (x[0] == y[0] && (n == 1 || std::memcmp(x.data() + 1, y.data() + 1, n - 1) == 0)));
}

} // namespace

struct Trace {
    std::vector<TraceOp> ops;
    std::vector<Snapshot> snaps;
    std::vector<Entry> entries;
    std::vector<Place> aliases;
    std::vector<Move> moves;
    std::vector<std::pair<uint8_t, int32_t>> constants;  // register, value
    // The constants' values by register (they take the first registers),
    // in whole blocks of ConstBlock with zeros after the last.
    std::vector<int32_t> constValues;
    // The integers its native calls and returns write back, op by op.
    std::vector<PendingInt> pendingInts;
    int32_t minDelta = 0;    // lowest stack top seen, relative to the start
    int32_t maxDelta = 0;    // highest
    int64_t maxGlobal = -1;  // highest absolute cell used (-1: none)
    int64_t minGlobal = 0;   // lowest one (when maxGlobal >= 0)
    bool hasLocal = false;
    int32_t minLocal = 0, maxLocal = 0;  // frame-relative cells used
    int32_t length = 0;                  // instructions covered
    // The registers it uses, the constants' blocks included, in whole
    // blocks of ConstBlock.
    int32_t regCount = MaxRegs;
    // A trace's native calls: where the bodies they run keep their
    // registers (the cache's bodyRegisters).
    int32_t* bodyRegisters = nullptr;
    int32_t start = 0;                   // index of the first instruction
    // Instructions it stops before (they kept making it give up).
    std::vector<int32_t> stops;
    // The calls and returns it runs through (CallFrame / RetFrame), each
    // with the cells the part of the trace after it uses.
    std::vector<FrameStep> frameSteps;
    // The callees of its NativeCall operations.
    std::vector<FunctionInfo*> callees;
    // A function's body (entered only right after the call): the function's id,
    // and the lowest top (equal to the frame pointer) its cells allow.
    int32_t bodyOf = -1;
    int64_t lowestTop = 0;
    bool hasElements = false;  // LoadElem or StoreElem among its operations
    // A body's constants fill one block (copied in one go).
    bool oneConstBlock = false;
    // A body that writes no cell below its frame but the globals it uses
    // (so none of a caller's frame and stack cells), itself; else null.
    const Trace* keepsAcross = nullptr;
    // Its return leaves the frame to the native call that ran it (see
    // nativeCallInline): the return information stays as that call wrote it
    // (nothing in the body writes the cell below its frame pointer, nor any
    // cell of the frames below), its stack never goes below its start and its
    // frame is its parameters and locals, so the return's frame pointer,
    // function, ip and stack top are what the call site knows.
    bool leavesFrame = false;
    // The host calls it runs through (HostCall), each with the cells the
    // part of the trace after it uses. A trace has frame steps or host
    // calls, never both.
    std::vector<HostPart> hostParts;
    // Rounds entered and given up, to find such an instruction.
    mutable uint32_t runs = 0;
    mutable uint32_t bails = 0;
};

namespace {

// Writes n pending integers from p into their cells (base: where their
// offsets start); up to eight written out one by one. (No two of a snapshot's
// integers share a cell, so their order does not matter.)
[[gnu::always_inline]] inline void writePending(Value* base, const PendingInt* p, uint32_t n, const int32_t* r) {
    char* const b = reinterpret_cast<char*>(base);
#define PENDING_INT(k) writeInt(*reinterpret_cast<Value*>(b + p[k].offset), r[p[k].reg])
    switch (n) {
    case 8: PENDING_INT(7); [[fallthrough]];
    case 7: PENDING_INT(6); [[fallthrough]];
    case 6: PENDING_INT(5); [[fallthrough]];
    case 5: PENDING_INT(4); [[fallthrough]];
    case 4: PENDING_INT(3); [[fallthrough]];
    case 3: PENDING_INT(2); [[fallthrough]];
    case 2: PENDING_INT(1); [[fallthrough]];
    case 1: PENDING_INT(0); [[fallthrough]];
    case 0: break;
    default:
        for (uint32_t k = 0; k < n; ++k) PENDING_INT(k);
        break;
    }
#undef PENDING_INT
}

// Writes the integers native call or return o leaves pending into their
// cells (bases: the cells' bases).
[[gnu::always_inline]] inline void writeBackInts(Value* cells, const int64_t* bases, const TraceOp& o, const int32_t* r) {
    const uint32_t local = o.pendingAbsolute + o.pendingFrame;
    writePending(cells, o.pending, o.pendingAbsolute, r);
    writePending(cells + bases[FrameRelative], o.pending + o.pendingAbsolute, o.pendingFrame, r);
    writePending(cells + bases[TopRelative], o.pending + local, o.pendingCount - local, r);
}

// The same for any snapshot: the integers, then the strings.
[[gnu::always_inline]] inline void writeBack(Value* cells, const int64_t* bases, const Trace& t, const Snapshot& sn, const int32_t* r) {
    const Entry* e = t.entries.data() + sn.first;
    for (const Entry* end = e + sn.count; e != end; ++e) writeInt(cells[bases[e->base] + e->cell], r[e->reg]);
    if (sn.strCount != 0) [[unlikely]]
        for (const Entry* end = e + sn.strCount; e != end; ++e) writeStr(cells[bases[e->base] + e->cell], r[e->reg]);
}

} // namespace

TraceCache::TraceCache() = default;
TraceCache::~TraceCache() {
#if defined(GADRY_TRACE_DUMP)
    for (const auto& t : owned) std::fprintf(stderr, "trace %d runs %u bails %u\n", t->start, t->runs, t->bails);
#endif
}

namespace {
const Trace untriedMarker;
const Trace warmMarker;
} // namespace

const Trace* const TraceCache::untriedTrace = &untriedMarker;
const Trace* const TraceCache::warmTrace = &warmMarker;

void TraceCache::newPassedRound(size_t count) {
    if (passedMark.size() != count || ++passedRound == 0) {
        passedMark.assign(count, 0);
        passedRound = 1;
    }
}

void setTracesEnabled(bool on) { g_tracesEnabled = on; }
bool tracesEnabled() { return g_tracesEnabled; }

TraceCache& traceCacheOf(RuntimeState& s) {
    if (!s.traceCache) s.traceCache = std::make_unique<TraceCache>();
    TraceCache& c = *s.traceCache;
    if (c.slots.size() != s.code.size() || c.bodies.size() != s.functionList.size()) {
        c.owned.clear();
        c.slots.assign(s.code.size(), TraceCache::untried());
        c.bodies.assign(s.functionList.size(), TraceCache::untried());
    }
    return c;
}

#if defined(GADRY_TRACE_DUMP)
// Debugging aid (built with -DGADRY_TRACE_DUMP): every trace compiled is
// written to stderr.
namespace {
void dumpTrace(const Trace& t) {
    static const char* names[] = {"Load","LoadRet","CheckStore","LoadElem","StoreElem","LoadChunk","StoreChunk","LoadMember","StoreMember","Add","Sub","Mul","Div","Mod","DivBy","ModBy","Compare","Branch","Fork","LoopBranch","AddLoop","PushRef","SideExit","LoadStr","StrAdd","StrChar","StrEq","StoreField","CallFrame","RetFrame","NativeCall","NativeRet","HostCall","LoadElemLocal","StoreElemLocal","AddLoopLt","StoreElemLoop","StoreChunkSeen","LoadMemberAt","StoreMemberAt","Exit"};
    std::fprintf(stderr, "trace start %d len %d ops %zu consts %zu body %d\n", t.start, t.length, t.ops.size(), t.constants.size(), t.bodyOf);
    for (size_t i = 0; i < t.ops.size(); ++i) {
        const TraceOp& o = t.ops[i];
        std::fprintf(stderr, "  %2zu %-10s dst%d a%d b%d base%d cell%d ip%d ip2%d snap%d", i, names[(int)o.op], o.dst, o.a, o.b, o.base, o.cell, o.ip, o.ip2, o.snap);
        if (o.op == Op::Fork) std::fprintf(stderr, " side%d", o.bodyOp);
        if (o.keepsCells) std::fprintf(stderr, " keeps%s", t.keepsAcross == &t ? "" : "(not run)");
        if (o.op == Op::LoopBranch) { std::fprintf(stderr, " moves%u body%d inorder%d:", o.moveCount, o.bodyOp, o.moveInOrder); for (uint32_t n = 0; n < o.moveCount; ++n) std::fprintf(stderr, " %d->%d", t.moves[o.moveFirst+n].from, t.moves[o.moveFirst+n].to); }
        if (o.op == Op::LoadElem || o.op == Op::StoreElem) std::fprintf(stderr, " idxreg%d/%d aliases%u", o.indexInReg, o.indexReg, o.aliasCount);
        std::fprintf(stderr, "\n");
    }
    for (size_t i = 0; i < t.snaps.size(); ++i) std::fprintf(stderr, "  snap%zu ip%d top%d n%u\n", i, t.snaps[i].ip, t.snaps[i].topDelta, t.snaps[i].count);
}
} // namespace
#endif

// ---- compiling ---------------------------------------------------------------

namespace {

// Sets the runner's entry of each of t's operations (see TraceOp::entry).
void setEntries(RuntimeState& s, Trace& t);

// A value known while compiling: a register, and its number when constant.
struct Sym {
    uint8_t reg = 0;
    bool isConst = false;
    int32_t value = 0;
};

class TraceBuilder {
public:
    explicit TraceBuilder(RuntimeState& s, bool merge = true, bool forks = true, std::vector<int32_t> takenAt = {})
        : takenAt_(std::move(takenAt)), forks_(forks), merge_(merge), s_(s), t_(std::make_unique<Trace>()) {}
    // The loop closes by arriving at the start (not by a conditional jump).
    bool loopsByArrival() const { return closed_ && backEdge_ == -2; }
    int32_t firstForkIp() const { return firstForkIp_; }
    // The conditional jumps that forked, in the order met on the way inline.
    const std::vector<int32_t>& forkIps() const { return forkIps_; }
    // The run went round a loop (and the loop closes in the trace).
    bool looped() const { return closed_; }
    bool forked() const { return !sides_.empty(); }
    // A loop was entered but not closed: merging may have been the cause.
    bool mergeFailed() const { return merge_ && inBody_ && !closed_; }
    // Variables a side reached the loop's back edge with, cached or written
    // there but not on entry to the loop (so that side could not close it).
    const std::set<Place>& wantedInLoop() const { return wanted_; }
    // Variables read on entry to the loop and counted as written from there
    // on (writing back the value read leaves the cell as it is), so that
    // every way round the loop knows them alike.
    void setPreload(std::set<Place> places) { preload_ = std::move(places); }

    // Compiles the whole body of function f instead (started at its entry,
    // right after a call): calls run natively, a return ends it.
    void compileBodyOf(const FunctionInfo& f, bool keepAcrossCalls) {
        body_ = true;
        keepAcrossCalls_ = keepAcrossCalls;
        t_->bodyOf = f.id;
        // The call has just made the temporaries Null.
        const int32_t temps = std::min({TemporaryCells, s_.globalCount, s_.stack->size});
        for (int32_t i = 0; i < temps; ++i) noChunk_.insert(Place{Absolute, i});
    }

    std::unique_ptr<Trace> build(int32_t start, const std::vector<int32_t>& stops) {
        t_->stops = stops;
        const int32_t count = s_.codeCount();
        const int32_t mainEnd = s_.mainFunction ? s_.mainFunction->end : -1;
        TraceCache& cache = traceCacheOf(s_);
        cache.newPassedRound(static_cast<size_t>(count));
        start_ = start;
        int32_t covered = 0;
        walk(start, covered, count, mainEnd, stops);
        if (covered < 2) return nullptr;
        if (closed_) foldLoopMoves();
        if (!t_->hostParts.empty()) parts_[part_] = takeRanges();
        // The sides of the forks, each from the state at its fork (a side
        // may fork again). A side ends where the trace has been on its way
        // (the start included) or when the budget is spent.
        for (size_t n = 0; n < sides_.size(); ++n) {
            const Side side = sides_[n];
            cached_ = side.cached;
            dirty_ = side.dirty;
            slots_ = side.slots;
            depth_ = side.depth;
            curSnap_ = side.snap;
            noChunk_ = side.noChunk;
            refSlots_ = side.refSlots;
            inSide_ = true;
            chunkSeen_.clear();
            // A side's cells belong to the part of the trace it forks in.
            if (!t_->hostParts.empty()) {
                part_ = side.part;
                loadRanges(parts_[part_]);
            }
            t_->ops[side.forkOp].bodyOp = static_cast<int32_t>(t_->ops.size());
            cache.newPassedRound(static_cast<size_t>(count));
            cache.markPassed(start);
            int32_t sideCovered = std::max(covered, MaxInstructions - MaxSideInstructions);
            const int32_t before = sideCovered;
            walk(side.ip, sideCovered, count, mainEnd, stops);
            covered += sideCovered - before;
            if (!t_->hostParts.empty()) parts_[part_] = takeRanges();
        }
        finishHostParts();
        fuseLoopAdds();
        for (TraceOp& o : t_->ops) {
            // Division by a constant that needs no check.
            if (o.op == Op::Div || o.op == Op::Mod) {
                for (const auto& [reg, value] : t_->constants)
                    if (reg == o.b && value != 0 && value != -1) o.op = o.op == Op::Div ? Op::DivBy : Op::ModBy;
            }
            // Members: the chunk in a variable, a fixed element.
            if ((o.op == Op::LoadChunk || o.op == Op::StoreChunk) && o.handle == HandleForm::Variable && o.elementConst)
                o.op = o.op == Op::LoadChunk ? Op::LoadMember : Op::StoreMember;
            // A method's members: the element number in a register.
            else if ((o.op == Op::LoadChunk || o.op == Op::StoreChunk) && o.handle == HandleForm::Variable && o.indexInReg)
                o.op = o.op == Op::LoadChunk ? Op::LoadMemberAt : Op::StoreMemberAt;
        }
        finishFrameSteps();
        specialise();
        packConstants();
        resolvePending();
        t_->regCount = static_cast<int32_t>(
            (std::max<size_t>(static_cast<size_t>(regs_), t_->constValues.size()) + ConstBlock - 1) / ConstBlock * ConstBlock);
        t_->length = covered;
        t_->start = start;
        return std::move(t_);
    }

private:
    // The integers each native call and return writes back, as they are
    // written: byte offsets from their bases.
    void resolvePending() {
        std::vector<size_t> firsts;
        for (TraceOp& o : t_->ops) {
            if (o.op != Op::NativeCall && o.op != Op::NativeRet) continue;
            const Snapshot& sn = t_->snaps[static_cast<size_t>(o.snap)];
            firsts.push_back(t_->pendingInts.size());
            for (uint32_t n = 0; n < sn.count; ++n) {
                const Entry& e = t_->entries[sn.first + n];
                t_->pendingInts.push_back(
                    PendingInt{static_cast<std::ptrdiff_t>(e.cell) * static_cast<std::ptrdiff_t>(sizeof(Value)), e.reg});
            }
            o.pendingAbsolute = sn.absoluteCount;
            o.pendingFrame = sn.frameCount;
            o.pendingCount = sn.count;
            o.pendingTop = sn.topDelta;
            const uint32_t rest = sn.count - sn.absoluteCount;
            o.bodyPending = sn.absoluteCount <= BodyPendingAbsolute && rest <= BodyPendingOther
                                ? static_cast<uint8_t>(sn.absoluteCount * (BodyPendingOther + 1) + rest)
                                : BodyPendingAny;
            // (A body is made only for a program with all seven
            // temporaries, and each of its native calls nulls them.)
            o.tempsValueOnly = o.op == Op::NativeCall && body_ && o.bodyPending != BodyPendingAny;
            for (uint32_t n = 0; n < sn.absoluteCount && o.tempsValueOnly; ++n) {
                const int32_t cell = t_->entries[sn.first + n].cell;
                o.tempsValueOnly = cell >= 0 && cell < TemporaryCells;
            }
            const uint32_t stackCount = rest - sn.frameCount;
            o.tracePending = sn.absoluteCount <= 5 && sn.frameCount <= 3 && stackCount <= 3
                                 ? static_cast<uint8_t>(sn.absoluteCount * 16 + sn.frameCount * 4 + stackCount)
                                 : TracePendingAny;
        }
        size_t k = 0;
        for (TraceOp& o : t_->ops)
            if (o.op == Op::NativeCall || o.op == Op::NativeRet) o.pending = t_->pendingInts.data() + firsts[k++];
        for (TraceOp& o : t_->ops)
            if (o.op == Op::NativeCall) {
                o.callee = t_->callees[static_cast<size_t>(o.cell)];
                o.link.bodySlot = &s_.traceCache->bodies[static_cast<size_t>(o.callee->id)];
            }
        setEntries(s_, *t_);
    }

    // The common forms of some operations as operations of their own, once
    // the trace and the cells it uses are complete.
    void specialise() {
        const bool onePart = t_->frameSteps.empty() && t_->hostParts.empty();
        for (TraceOp& o : t_->ops) {
            // An element of a local array at fp + arrayOffset - k: with k <
            // arrayOffset - minLocal + 1 it lies at or above the lowest frame
            // cell the trace uses, so above every global cell it uses (the
            // entry check); with k < arrayOffset - c above the cached frame
            // cells c.
            if ((o.op == Op::LoadElem || o.op == Op::StoreElem) && onePart && o.arrayLocal && o.indexInReg &&
                t_->hasLocal) {
                int64_t below = int64_t{o.arrayOffset} - t_->minLocal + 1;
                for (uint32_t n = 0; n < o.aliasCount; ++n) {
                    const Place& p = t_->aliases[o.aliasFirst + n];
                    if (p.base == FrameRelative) below = std::min(below, int64_t{o.arrayOffset} - p.cell);
                }
                if (below > INT32_MIN && below <= INT32_MAX) {
                    o.indexBelow = static_cast<int32_t>(below);
                    o.op = o.op == Op::LoadElem ? Op::LoadElemLocal : Op::StoreElemLocal;
                }
            }
            if (o.op == Op::AddLoop && o.cond == Cond::Lt && o.loopWhen && o.moveCount == 0) o.op = Op::AddLoopLt;
        }
        // An element store that ends a loop's round does the round's end too.
        for (size_t n = 0; n + 1 < t_->ops.size(); ++n)
            if (t_->ops[n].op == Op::StoreElemLocal && t_->ops[n + 1].op == Op::AddLoopLt) t_->ops[n].op = Op::StoreElemLoop;
        for (TraceOp& o : t_->ops)
            if ((o.op == Op::Fork || o.op == Op::LoopBranch || o.op == Op::AddLoop || o.op == Op::AddLoopLt) &&
                o.bodyOp >= 0 && static_cast<size_t>(o.bodyOp) < t_->ops.size())
                o.link.body = t_->ops.data() + o.bodyOp;
    }

    // Numbers the registers again so that the constants come first: a run
    // starts by copying their values in blocks.
    void packConstants() {
        std::vector<uint8_t> to(static_cast<size_t>(std::max(regs_, 1)), 0);
        std::vector<bool> isConst(to.size(), false);
        uint8_t next = 0;
        for (const auto& [reg, value] : t_->constants) {
            to[reg] = next++;
            isConst[reg] = true;
        }
        for (size_t reg = 0; reg < to.size(); ++reg)
            if (!isConst[reg]) to[reg] = next++;
        auto map = [&](uint8_t& reg) {
            if (reg < to.size()) reg = to[reg];
        };
        for (TraceOp& o : t_->ops) {
            map(o.dst);
            map(o.a);
            map(o.b);
            map(o.indexReg);
        }
        for (Move& m : t_->moves) {
            map(m.from);
            map(m.to);
        }
        for (Entry& e : t_->entries) map(e.reg);
        t_->constValues.assign((t_->constants.size() + ConstBlock - 1) / ConstBlock * ConstBlock, 0);
        for (auto& [reg, value] : t_->constants) {
            map(reg);
            t_->constValues[reg] = value;
        }
    }

    // Compiles the run from ip on until it ends.
    void walk(int32_t ip, int32_t& covered, int32_t count, int32_t mainEnd, const std::vector<int32_t>& stops) {
        TraceCache& cache = traceCacheOf(s_);
        bool restarted = false;
        retValNext_ = false;
        for (;;) {
            // Only the instruction right after a native call, reached from it.
            retValKnown_ = retValNext_;
            retValNext_ = false;
            // Back at the start by a jump or by falling through: a loop that
            // goes round always.
            if (!body_ && ip == start_ && covered > 0 && !restarted && loopFits() &&
                cached_.size() + slots_.size() <= MaxLoopValues) {
                const Sym always = constant(0);
                const int32_t next = loopAt(-2, Cond::Eq, always, always, true, ip);
                if (next == Restart) {
                    cache.newPassedRound(static_cast<size_t>(count));
                    restarted = true;
                    continue;
                }
                if (next == Ended) break;
            }
            restarted = false;
            if (ip < 0 || ip >= count || (ip == mainEnd && ip != start_) || cache.passed(ip) ||
                covered >= MaxInstructions || regs_ > MaxRegs - 8) {
                exitAt(ip);
                break;
            }
            if (ip != start_ && std::find(stops.begin(), stops.end(), ip) != stops.end()) {
                exitAt(ip);
                break;
            }
            cache.markPassed(ip);
            const int32_t next = step(ip);
            if (next == Stop) {
                exitAt(ip);
                break;
            }
            ++covered;
            if (next == Ended) break;
            if (next == Restart) {
                // The loop's body, compiled again with the values carried in.
                cache.newPassedRound(static_cast<size_t>(count));
                ip = start_;
                restarted = true;
                continue;
            }
            ip = next;
        }
    }

    // A conditional jump whose outcome the trace does not know forks: the
    // run goes on one way inline and the other way in a side compiled later
    // from the state at the fork.
    struct Side {
        int32_t ip;
        size_t forkOp;
        std::map<Place, Sym> cached;
        std::map<Place, bool> dirty;
        std::map<int32_t, Sym> slots;
        int32_t depth;
        int32_t snap;
        std::set<Place> noChunk;
        std::set<int32_t> refSlots;
        size_t part = 0;  // the part of the trace it forks in (host calls)
    };
    std::vector<Side> sides_;
    bool inSide_ = false;
    // The conditional jumps whose forks go on inline with the jump taken
    // (else not taken).
    std::vector<int32_t> takenAt_;
    int32_t firstForkIp_ = -1;
    std::vector<int32_t> forkIps_;
    bool forks_ = true;

    static Cond negated(Cond c) {
        switch (c) {
        case Cond::Eq: return Cond::Ne;
        case Cond::Ne: return Cond::Eq;
        case Cond::Gt: return Cond::Le;
        case Cond::Lt: return Cond::Ge;
        case Cond::Ge: return Cond::Lt;
        default: return Cond::Gt;
        }
    }

    static constexpr int32_t Stop = -1000000000;   // instruction not handled: leave before it
    static constexpr int32_t Ended = -1000000001;  // the trace ended with this instruction
    static constexpr int32_t Restart = -1000000002;  // go on with the loop body from the start

    int32_t start_ = 0;
    // A loop back to the start: the jump that closes it, and the values
    // (cached variables and stack cells) that stay in registers from round
    // to round, each in a register of its own.
    bool inBody_ = false;
    int32_t backEdge_ = -1;
    int32_t bodyOp_ = 0;
    std::map<Place, uint8_t> loopPlaces_;
    std::map<int32_t, uint8_t> loopSlots_;
    std::map<Place, bool> loopDirty_;

    // With merging on, the values that are equal when the loop is entered
    // share one loop register, and constants stay constants; the loop closes
    // only if they are still so at its end (else the trace is built again
    // without merging).
    bool merge_ = true;
    bool closed_ = false;
    std::map<Place, int32_t> loopConstPlaces_;
    std::map<int32_t, int32_t> loopConstSlots_;
    std::set<Place> wanted_;
    std::set<Place> preload_;

    bool sameShape() const {
        if (cached_.size() != loopPlaces_.size() + loopConstPlaces_.size() ||
            slots_.size() != loopSlots_.size() + loopConstSlots_.size() || dirty_ != loopDirty_)
            return false;
        std::map<uint8_t, uint8_t> regOfPhi;
        auto fits = [&](const Sym& v, uint8_t phi) {
            if (isStr(v.reg) != isStr(phi)) return false;
            auto [it, fresh] = regOfPhi.emplace(phi, v.reg);
            return fresh || it->second == v.reg;
        };
        // Every value is the constant it was on entry, or in the register of
        // its loop value (cells by place, stack slots by depth alike).
        auto allFit = [&](const auto& values, const auto& constants, const auto& loopValues) {
            for (const auto& [key, v] : values) {
                auto c = constants.find(key);
                if (c != constants.end()) {
                    if (!v.isConst || v.value != c->second) return false;
                    continue;
                }
                auto it = loopValues.find(key);
                if (it == loopValues.end() || !fits(v, it->second)) return false;
            }
            return true;
        };
        return allFit(cached_, loopConstPlaces_, loopPlaces_) && allFit(slots_, loopConstSlots_, loopSlots_);
    }

    static bool defines(const TraceOp& o) {
        switch (o.op) {
        case Op::Load: case Op::LoadRet: case Op::LoadElem: case Op::LoadChunk: case Op::Add: case Op::Sub:
        case Op::Mul: case Op::Div: case Op::Mod: case Op::Compare: case Op::LoadStr: case Op::StrAdd:
        case Op::StrChar: case Op::StrEq:
            return true;
        default:
            return false;
        }
    }

    static bool reads(const TraceOp& o, uint8_t reg) {
        switch (o.op) {
        case Op::LoadElem: return o.indexInReg && o.indexReg == reg;
        case Op::StoreElem: return o.a == reg || (o.indexInReg && o.indexReg == reg);
        case Op::LoadChunk: return !o.elementConst && o.indexInReg && o.indexReg == reg;
        case Op::StoreChunk: case Op::StoreChunkSeen:
            return o.a == reg || (!o.elementConst && o.indexInReg && o.indexReg == reg);
        case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Mod: case Op::Compare: case Op::Branch:
        case Op::Fork: case Op::LoopBranch: case Op::SideExit: case Op::StrAdd: case Op::StrChar: case Op::StrEq:
            return o.a == reg || o.b == reg;
        case Op::PushRef: return o.indexInReg && o.a == reg;
        case Op::StoreField: return o.a == reg;
        default:
            return false;
        }
    }

    bool snapReads(int32_t snap, uint8_t reg) const {
        if (snap < 0) return false;
        const Snapshot& sn = t_->snaps[static_cast<size_t>(snap)];
        for (uint32_t n = 0; n < sn.all(); ++n)
            if (t_->entries[sn.first + n].reg == reg) return true;
        return false;
    }

    // A value the body computes and the closing branch only moves into its
    // loop register is computed into that register directly, when nothing
    // after that point reads the register's old value: the move goes.
    void foldLoopMoves() {
        const int32_t last = static_cast<int32_t>(t_->ops.size()) - 1;
        TraceOp& back = t_->ops[static_cast<size_t>(last)];
        if (back.op != Op::LoopBranch || !back.moveInOrder) return;
        Move* const moves = t_->moves.data() + back.moveFirst;
        for (uint32_t n = 0; n < back.moveCount; ++n) {
            const uint8_t from = moves[n].from, to = moves[n].to;
            int32_t def = -1;
            for (int32_t k = bodyOp_; k < last; ++k) {
                const TraceOp& o = t_->ops[static_cast<size_t>(k)];
                if (defines(o) && o.dst == from) def = k;
            }
            if (def < 0) continue;
            bool used = false;
            for (int32_t k = def + 1; k <= last && !used; ++k) {
                const TraceOp& o = t_->ops[static_cast<size_t>(k)];
                used = reads(o, to) || snapReads(o.snap, to);
            }
            for (uint32_t k = 0; k < back.moveCount && !used; ++k) used = k != n && moves[k].from == to;
            // A side forked after that point starts from the values there.
            for (const Side& side : sides_) {
                if (side.forkOp <= static_cast<size_t>(def) || side.forkOp > static_cast<size_t>(last)) continue;
                for (const auto& [p, v] : side.cached) used = used || v.reg == to;
                for (const auto& [d, v] : side.slots) used = used || v.reg == to;
            }
            if (used) continue;
            for (Side& side : sides_) {
                if (side.forkOp <= static_cast<size_t>(def) || side.forkOp > static_cast<size_t>(last)) continue;
                for (auto& [p, v] : side.cached)
                    if (v.reg == from) v.reg = to;
                for (auto& [d, v] : side.slots)
                    if (v.reg == from) v.reg = to;
            }
            std::vector<bool> renamed(t_->snaps.size(), false);
            t_->ops[static_cast<size_t>(def)].dst = to;
            for (int32_t k = def + 1; k <= last; ++k) {
                TraceOp& o = t_->ops[static_cast<size_t>(k)];
                if (o.a == from) o.a = to;
                if (o.b == from) o.b = to;
                if (o.indexReg == from) o.indexReg = to;
                if (o.snap >= 0 && !renamed[static_cast<size_t>(o.snap)]) {
                    renamed[static_cast<size_t>(o.snap)] = true;
                    const Snapshot& sn = t_->snaps[static_cast<size_t>(o.snap)];
                    for (uint32_t e = 0; e < sn.all(); ++e)
                        if (t_->entries[sn.first + e].reg == from) t_->entries[sn.first + e].reg = to;
                }
            }
            for (uint32_t k = 0; k < back.moveCount; ++k)
                if (moves[k].from == from) moves[k].from = to;
        }
        // The moves left, without those that now keep a register as it is.
        uint32_t kept = 0;
        for (uint32_t n = 0; n < back.moveCount; ++n)
            if (moves[n].from != moves[n].to) moves[kept++] = moves[n];
        back.moveCount = kept;
    }

    // An Add whose result the loop branch right after it compares becomes
    // one step with the branch (the branch stays behind it, never reached),
    // unless a jump inside the trace lands on the branch.
    void fuseLoopAdds() {
        std::vector<bool> landing(t_->ops.size() + 1, false);
        for (const TraceOp& o : t_->ops) {
            if ((o.op == Op::LoopBranch || o.op == Op::Fork) && o.bodyOp >= 0 && static_cast<size_t>(o.bodyOp) < landing.size())
                landing[static_cast<size_t>(o.bodyOp)] = true;
        }
        for (size_t n = 0; n + 1 < t_->ops.size(); ++n) {
            TraceOp& add = t_->ops[n];
            const TraceOp& br = t_->ops[n + 1];
            if (add.op != Op::Add || br.op != Op::LoopBranch || br.a != add.dst || !br.moveInOrder || landing[n + 1])
                continue;
            TraceOp f = br;
            f.op = Op::AddLoop;
            f.dst = add.dst;
            f.a = add.a;
            f.b = add.b;
            f.indexReg = br.b;
            add = f;
        }
    }

    // The moves that carry the current values into the loop registers.
    void loopMoves(TraceOp& o) {
        std::vector<Move> pending;
        for (const auto& [p, phi] : loopPlaces_) pending.push_back(Move{cached_.at(p).reg, phi});
        for (const auto& [d, phi] : loopSlots_) pending.push_back(Move{slots_.at(d).reg, phi});
        orderMoves(o, pending);
    }

    // Stores the moves of o without those that leave a register as it is,
    // in an order where no move overwrites a register a later one reads
    // (then they run one by one); where they read each other round in a
    // circle, as a whole through a buffer.
    void orderMoves(TraceOp& o, std::vector<Move> pending) {
        pending.erase(std::remove_if(pending.begin(), pending.end(), [](const Move& m) { return m.from == m.to; }),
                      pending.end());
        // Places that share a loop register give the same move.
        std::sort(pending.begin(), pending.end(),
                  [](const Move& x, const Move& y) { return x.to != y.to ? x.to < y.to : x.from < y.from; });
        pending.erase(std::unique(pending.begin(), pending.end(),
                                  [](const Move& x, const Move& y) { return x.to == y.to && x.from == y.from; }),
                      pending.end());
        std::vector<Move> ordered;
        while (!pending.empty()) {
            bool moved = false;
            for (size_t n = 0; n < pending.size(); ++n) {
                const uint8_t to = pending[n].to;
                bool read = false;
                for (size_t k = 0; k < pending.size(); ++k)
                    if (k != n && pending[k].from == to) read = true;
                if (!read) {
                    ordered.push_back(pending[n]);
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(n));
                    moved = true;
                    break;
                }
            }
            if (!moved) break;
        }
        o.moveFirst = static_cast<uint32_t>(t_->moves.size());
        o.moveInOrder = pending.empty();
        if (!o.moveInOrder) ordered.insert(ordered.end(), pending.begin(), pending.end());
        t_->moves.insert(t_->moves.end(), ordered.begin(), ordered.end());
        o.moveCount = static_cast<uint32_t>(t_->moves.size()) - o.moveFirst;
    }

    RuntimeState& s_;
    std::unique_ptr<Trace> t_;
    int regs_ = 0;
    int32_t depth_ = 0;
    std::map<int32_t, Sym> slots_;   // stack cells written, by offset from the start top
    std::map<Place, Sym> cached_;    // variables whose value is known
    std::map<Place, bool> dirty_;    // cached variables not written back yet
    std::map<int32_t, uint8_t> constRegs_;
    int32_t curSnap_ = -1;

    uint8_t newReg() { return static_cast<uint8_t>(regs_++); }

    // Registers that hold string positions (the cell kind String), by
    // register; every other register holds an integer. A register keeps its
    // kind: loop registers take the kind of the values they carry.
    std::vector<bool> strRegs_;
    bool isStr(uint8_t reg) const { return reg < strRegs_.size() && strRegs_[reg]; }
    void markStr(uint8_t reg) {
        if (strRegs_.size() <= reg) strRegs_.resize(static_cast<size_t>(reg) + 1, false);
        strRegs_[reg] = true;
    }
    uint8_t newStrReg() {
        const uint8_t r = newReg();
        markStr(r);
        return r;
    }
    std::map<int32_t, uint8_t> strConstRegs_;
    // A string literal: its entry's position, in a register of its own kind.
    Sym strConstant(int32_t index) {
        auto it = strConstRegs_.find(index);
        if (it != strConstRegs_.end()) return Sym{it->second, false, 0};
        const uint8_t r = newStrReg();
        strConstRegs_[index] = r;
        t_->constants.emplace_back(r, index);
        return Sym{r, false, 0};
    }

    // Whether the cell at place p held a string when the trace was compiled
    // (in the frame the trace starts in): a guess at what it holds when the
    // trace reads it first, checked when run.
    bool heldString(const Place& p) const {
        if (!t_->frameSteps.empty() || !s_.stack) return false;
        const RuntimeStack& st = *s_.stack;
        const int64_t i = p.base == Absolute ? int64_t{p.cell} : int64_t{s_.framePointer} + p.cell;
        if (i < 0 || i >= st.top) return false;
        return st.cells[i].kind == ValueKind::String;
    }
    // The same for the stack cell at offset delta from the start top.
    bool stackHeldString(int32_t delta) const {
        if (!t_->frameSteps.empty() || !s_.stack) return false;
        const RuntimeStack& st = *s_.stack;
        const int64_t i = int64_t{st.top} + delta;
        if (i < 0 || i >= st.top) return false;
        return st.cells[i].kind == ValueKind::String;
    }
    // Whether a string waits to be written back (native calls and returns
    // write back integers only).
    bool stringsPending() const {
        for (const auto& [p, d] : dirty_) {
            (void)d;
            auto it = cached_.find(p);
            if (it != cached_.end() && isStr(it->second.reg)) return true;
        }
        for (const auto& [delta, v] : slots_)
            if (isStr(v.reg)) return true;
        return false;
    }
    // Whether read(a) gives a string register.
    bool readsString(const OperandAccess& a) const {
        if (isStrLiteral(a)) return true;
        if (!isConstPlace(a)) return false;
        const Place p = placeOf(a.var);
        auto it = cached_.find(p);
        return it != cached_.end() ? isStr(it->second.reg) : heldString(p);
    }
    // Whether the value Pop takes is a string register.
    bool popsString() const {
        auto it = slots_.find(depth_ - 1);
        return it != slots_.end() ? isStr(it->second.reg) : stackHeldString(depth_ - 1);
    }
    // An index variable of operand a whose value the trace holds as a string
    // (an index is read as the cell's intValue, which the trace does not
    // know then).
    bool indexHeldAsString(const OperandAccess& a) const {
        auto strAt = [&](const Place& p) {
            auto it = cached_.find(p);
            return it != cached_.end() && isStr(it->second.reg);
        };
        if (isElement(a)) return strAt(scalarPlace(a.var.indexOffset));
        if (a.form == OperandForm::ChunkElement && a.element == ElementForm::Variable && !a.elementVar.indexFromVar)
            return strAt(placeOf(a.elementVar));
        return false;
    }

    Sym constant(int32_t v) {
        auto it = constRegs_.find(v);
        uint8_t r;
        if (it != constRegs_.end()) {
            r = it->second;
        } else {
            r = newReg();
            constRegs_[v] = r;
            t_->constants.emplace_back(r, v);
        }
        return Sym{r, true, v};
    }

    std::vector<Entry> strEntries_;

    void snapshot(int32_t ip) {
        Snapshot sn;
        sn.ip = ip;
        sn.topDelta = depth_;
        sn.first = static_cast<uint32_t>(t_->entries.size());
        // The integers first, then the strings.
        strEntries_.clear();
        for (const auto& [place, d] : dirty_) {
            (void)d;
            const uint8_t reg = cached_[place].reg;
            if (isStr(reg)) {
                strEntries_.push_back(Entry{place.base, reg, true, place.cell});
            } else {
                t_->entries.push_back(Entry{place.base, reg, false, place.cell});
                ++(place.base == Absolute ? sn.absoluteCount : sn.frameCount);
            }
        }
        for (const auto& [delta, v] : slots_) {
            if (isStr(v.reg))
                strEntries_.push_back(Entry{TopRelative, v.reg, true, delta});
            else
                t_->entries.push_back(Entry{TopRelative, v.reg, false, delta});
        }
        sn.count = static_cast<uint32_t>(t_->entries.size()) - sn.first;
        t_->entries.insert(t_->entries.end(), strEntries_.begin(), strEntries_.end());
        sn.strCount = static_cast<uint32_t>(strEntries_.size());
        curSnap_ = static_cast<int32_t>(t_->snaps.size());
        t_->snaps.push_back(sn);
    }

    void exitAt(int32_t ip) {
        snapshot(ip);
        TraceOp o{Op::Exit};
        o.snap = curSnap_;
        o.ip = ip;
        t_->ops.push_back(o);
    }

    void emit(TraceOp o) {
        o.snap = curSnap_;
        t_->ops.push_back(o);
    }

    void usePlace(const Place& p) {
        if (p.base == Absolute) {
            t_->minGlobal = t_->maxGlobal < 0 ? p.cell : std::min<int64_t>(t_->minGlobal, p.cell);
            t_->maxGlobal = std::max<int64_t>(t_->maxGlobal, p.cell);
        } else if (!t_->hasLocal) {
            t_->hasLocal = true;
            t_->minLocal = t_->maxLocal = p.cell;
        } else {
            t_->minLocal = std::min(t_->minLocal, p.cell);
            t_->maxLocal = std::max(t_->maxLocal, p.cell);
        }
    }

    // ---- operand forms ------------------------------------------------------

    static bool isConstPlace(const OperandAccess& a) { return a.form == OperandForm::Variable && !a.var.indexFromVar; }
    static bool isElement(const OperandAccess& a) { return a.form == OperandForm::Variable && a.var.indexFromVar; }
    static bool isIntLiteral(const OperandAccess& a) {
        return a.form == OperandForm::Literal && a.literal.kind == ValueKind::Int;
    }
    static bool isStrLiteral(const OperandAccess& a) {
        return a.form == OperandForm::Literal && a.literal.kind == ValueKind::String;
    }
    static Place placeOf(const VarPlace& v) {
        if (v.local) return Place{FrameRelative, static_cast<int32_t>(v.cell)};
        return Place{Absolute, static_cast<int32_t>(v.cell)};
    }
    static Place scalarPlace(int32_t offset) {
        return offset < 0 ? Place{FrameRelative, offset} : Place{Absolute, offset};
    }
    // DataChunk(n | CurDataIndex | variable)[n | variable].
    static bool isChunkElement(const OperandAccess& a) {
        if (a.form != OperandForm::ChunkElement) return false;
        if (a.handle == HandleForm::Variable && a.var.indexFromVar) return false;
        if (a.element == ElementForm::Variable) return !a.elementVar.indexFromVar;
        return a.elementIndex >= 0;
    }
    // A source the trace can read.
    static bool readable(const OperandAccess& a) {
        return isConstPlace(a) || isElement(a) || isIntLiteral(a) || isStrLiteral(a) || a.form == OperandForm::RetVal ||
               isChunkElement(a);
    }
    static bool writable(const OperandAccess& a) { return isConstPlace(a) || isElement(a) || isChunkElement(a); }

    void chunkOp(TraceOp& o, const OperandAccess& a) {
        o.handle = a.handle;
        o.chunkNumber = a.handle == HandleForm::Number ? a.chunkNumber : 0;
        if (a.handle == HandleForm::Variable) {
            // The handle is the cell's chunkIndex, which an integer written
            // into the cell leaves as it was: read from memory even when the
            // cell's value is pending.
            const Place h = placeOf(a.var);
            usePlace(h);
            o.base = h.base;
            o.cell = h.cell;
        }
        if (a.element == ElementForm::Number) {
            o.elementConst = true;
            o.element = a.elementIndex;
            return;
        }
        const Place ep = placeOf(a.elementVar);
        auto it = cached_.find(ep);
        if (it != cached_.end() && it->second.isConst && it->second.value >= 0) {
            // An element number the trace knows (the compiler sets it just
            // before): fixed.
            o.elementConst = true;
            o.element = it->second.value;
            return;
        }
        if (it != cached_.end()) {
            o.indexInReg = true;
            o.indexReg = it->second.reg;
        } else {
            usePlace(ep);
            o.indexBase = ep.base;
            o.indexCell = ep.cell;
        }
    }

    // Chunk elements read or written since the trace last went through a
    // call, return or host call (each may change any chunk or the chunk
    // table), by chunk and element: the chunk exists with cells, the
    // element lies in it and holds no chunk reference, so a store needs no
    // checks; when known, the register holding its integer. Integers
    // written into a handle variable leave its chunk field, and registers
    // keep their values outside a loop's moves (the loop body starts
    // without any).
    struct ChunkKey {
        uint8_t handle, base;
        int32_t cell;  // the handle variable's cell, or the chunk number
        bool elementConst;
        int32_t element;  // the element number, or its register
        bool operator<(const ChunkKey& o) const {
            if (handle != o.handle) return handle < o.handle;
            if (base != o.base) return base < o.base;
            if (cell != o.cell) return cell < o.cell;
            if (elementConst != o.elementConst) return elementConst < o.elementConst;
            return element < o.element;
        }
    };
    struct ChunkSeen {
        bool known;
        Sym value;
    };
    std::map<ChunkKey, ChunkSeen> chunkSeen_;

    // The key of a chunk operation's element (false: its element number is
    // read from a cell each time).
    static bool chunkKey(const TraceOp& o, ChunkKey& k) {
        if (!o.elementConst && !o.indexInReg) return false;
        k.handle = static_cast<uint8_t>(o.handle);
        k.base = o.handle == HandleForm::Variable ? o.base : 0;
        k.cell = o.handle == HandleForm::Variable ? o.cell : o.handle == HandleForm::Number ? o.chunkNumber : 0;
        k.elementConst = o.elementConst;
        k.element = o.elementConst ? o.element : o.indexReg;
        return true;
    }

    Sym readPlace(const Place& p) {
        auto it = cached_.find(p);
        if (it != cached_.end()) return it->second;
        usePlace(p);
        const bool str = heldString(p);
        TraceOp o{str ? Op::LoadStr : Op::Load};
        o.dst = str ? newStrReg() : newReg();
        o.base = p.base;
        o.cell = p.cell;
        emit(o);
        Sym v{o.dst, false, 0};
        cached_[p] = v;
        return v;
    }

    // A cell keeps the fields its kind does not use (the copy rule): when a
    // value of the other kind replaces one the trace has not written back,
    // that value's field goes to the cell now (the write-back writes only
    // the kind and the new value's field).
    void keepField(uint8_t base, int32_t cell, uint8_t oldReg, uint8_t newRegister) {
        if (isStr(oldReg) == isStr(newRegister)) return;
        TraceOp o{Op::StoreField};
        o.base = base;
        o.cell = cell;
        o.a = oldReg;
        o.str = isStr(oldReg);
        emit(o);
    }

    void writePlace(const Place& p, const Sym& v) {
        if (auto it = cached_.find(p); it != cached_.end() && dirty_.count(p) != 0) keepField(p.base, p.cell, it->second.reg, v.reg);
        if (cached_.find(p) == cached_.end()) {
            usePlace(p);
            if (noChunk_.count(p) == 0) {
                TraceOp o{Op::CheckStore};
                o.base = p.base;
                o.cell = p.cell;
                emit(o);
            }
        }
        cached_[p] = v;
        dirty_[p] = true;
    }

    void elementOp(TraceOp& o, const VarPlace& v) {
        o.arrayLocal = v.local;
        o.arrayOffset = v.offset;
        const Place ip = scalarPlace(v.indexOffset);
        auto it = cached_.find(ip);
        if (it != cached_.end()) {
            o.indexInReg = true;
            o.indexReg = it->second.reg;
        } else {
            usePlace(ip);
            o.indexBase = ip.base;
            o.indexCell = ip.cell;
        }
        o.aliasFirst = static_cast<uint32_t>(t_->aliases.size());
        for (const auto& [p, sym] : cached_) {
            (void)sym;
            t_->aliases.push_back(p);
        }
        o.aliasCount = static_cast<uint32_t>(t_->aliases.size()) - o.aliasFirst;
    }

    // A chunk element read and written (out of line: rare next to the
    // other operands).
    [[gnu::noinline]] Sym readChunk(const OperandAccess& a) {
        TraceOp o{Op::LoadChunk};
        chunkOp(o, a);
        ChunkKey key;
        const bool keyed = chunkKey(o, key);
        if (keyed) {
            // Read or written before: the register holds what the
            // element holds, and the element's checks passed then.
            auto it = chunkSeen_.find(key);
            if (it != chunkSeen_.end() && it->second.known) return it->second.value;
        }
        o.dst = newReg();
        emit(o);
        const Sym v{o.dst, false, 0};
        if (keyed) chunkSeen_[key] = ChunkSeen{true, v};
        return v;
    }

    [[gnu::noinline]] void writeChunk(const OperandAccess& a, const Sym& v) {
        TraceOp o{Op::StoreChunk};
        o.a = v.reg;
        chunkOp(o, a);
        ChunkKey key;
        const bool keyed = chunkKey(o, key);
        if (keyed && chunkSeen_.count(key) != 0) o.op = Op::StoreChunkSeen;
        emit(o);
        // Another chunk or element number may name the same element: the
        // values known for them are not known any more (their checks
        // still hold: an integer replaces an integer).
        for (auto& [k, seen] : chunkSeen_) {
            (void)k;
            seen.known = false;
        }
        if (keyed) chunkSeen_[key] = ChunkSeen{true, v};
    }

    Sym read(const OperandAccess& a) {
        if (isIntLiteral(a)) return constant(a.literal.intValue);
        if (a.form == OperandForm::RetVal && retValKnown_) return Sym{retValReg_, false, 0};
        if (isStrLiteral(a)) return strConstant(a.literal.stringIndex);
        if (a.form == OperandForm::RetVal) {
            TraceOp o{Op::LoadRet};
            o.dst = newReg();
            emit(o);
            return Sym{o.dst, false, 0};
        }
        if (isElement(a)) {
            TraceOp o{Op::LoadElem};
            o.dst = newReg();
            elementOp(o, a.var);
            emit(o);
            return Sym{o.dst, false, 0};
        }
        if (a.form == OperandForm::ChunkElement) return readChunk(a);
        return readPlace(placeOf(a.var));
    }

    void write(const OperandAccess& a, const Sym& v) {
        if (a.form == OperandForm::ChunkElement) {
            writeChunk(a, v);
            return;
        }
        if (isElement(a)) {
            TraceOp o{Op::StoreElem};
            o.a = v.reg;
            elementOp(o, a.var);
            emit(o);
            return;
        }
        writePlace(placeOf(a.var), v);
    }

    void push(const Sym& v) {
        if (auto it = slots_.find(depth_); it != slots_.end()) keepField(TopRelative, depth_, it->second.reg, v.reg);
        slots_[depth_] = v;
        ++depth_;
        t_->maxDelta = std::max(t_->maxDelta, depth_);
    }

    Sym pop() {
        --depth_;
        t_->minDelta = std::min(t_->minDelta, depth_);
        auto it = slots_.find(depth_);
        if (it != slots_.end()) return it->second;
        // A cell pushed before the trace began: read it as it is (it is
        // never written by the trace before this point).
        const bool str = stackHeldString(depth_);
        TraceOp o{str ? Op::LoadStr : Op::Load};
        o.dst = str ? newStrReg() : newReg();
        o.base = TopRelative;
        o.cell = depth_;
        emit(o);
        return Sym{o.dst, false, 0};
    }

    Sym arith(Op op, const Sym& x, const Sym& y) {
        // x + 0, x - 0 and x * 1 are x (a method's member offset plus 0).
        if (y.isConst && !x.isConst && (((op == Op::Add || op == Op::Sub) && y.value == 0) || (op == Op::Mul && y.value == 1)))
            return x;
        if (x.isConst && y.isConst) {
            switch (op) {
            case Op::Add: return constant(wrapAdd(x.value, y.value));
            case Op::Sub: return constant(wrapSub(x.value, y.value));
            case Op::Mul: return constant(wrapMul(x.value, y.value));
            case Op::Div: return constant(intDiv(x.value, y.value));
            default: return constant(intMod(x.value, y.value));
            }
        }
        TraceOp o{op};
        o.dst = newReg();
        o.a = x.reg;
        o.b = y.reg;
        emit(o);
        return Sym{o.dst, false, 0};
    }

    // ---- one instruction ----------------------------------------------------

    // Handles code[ip]; returns the next instruction's index, Stop or Ended.
    int32_t step(int32_t ip) {
        Instruction& ins = *s_.code[static_cast<size_t>(ip)];
        if (!ins.prepared()) return Stop;
        const std::type_info& type = typeid(ins);
        const OperandAccess* acc = &ins.access(0);
        // One accessor per operand of the mnemonic (operandCount() counts
        // the records, which can be more).
        const size_t operands = ins.operandMasks().size();
        for (size_t k = 0; k < operands; ++k)
            if (indexHeldAsString(acc[k])) return Stop;

        if (type == typeid(JmpInstruction)) {
            return acc[0].literal.intValue;
        }
        if (type == typeid(CallInstruction) || type == typeid(RetInstruction)) return frameStep(ip, ins);
        if (type == typeid(CallHostInstruction)) return hostStep(ip);
        if (type == typeid(PushInstruction)) {
            if (!readable(acc[0])) return Stop;
            if (pushesReference(acc[0])) return pushRef(ip, acc[0]);
            snapshot(ip);
            push(read(acc[0]));
            return ip + 1;
        }
        if (type == typeid(PopInstruction)) {
            if (!writable(acc[0]) || refSlots_.count(depth_ - 1) != 0) return Stop;
            // A string goes into a variable only (array and chunk elements
            // take integers).
            if (!isConstPlace(acc[0]) && popsString()) return Stop;
            snapshot(ip);
            const Sym v = pop();
            write(acc[0], v);
            return ip + 1;
        }
        if (type == typeid(MovInstruction)) {
            // Mov from a chunk element counts a reference to the chunk.
            if (!writable(acc[0]) || !readable(acc[1]) || acc[1].form == OperandForm::ChunkElement) return Stop;
            if (!isConstPlace(acc[0]) && readsString(acc[1])) return Stop;
            snapshot(ip);
            write(acc[0], read(acc[1]));
            return ip + 1;
        }
        Op op = Op::Exit;
        if (type == typeid(AddInstruction)) op = Op::Add;
        else if (type == typeid(SubInstruction)) op = Op::Sub;
        else if (type == typeid(MulInstruction)) op = Op::Mul;
        else if (type == typeid(DivInstruction)) op = Op::Div;
        else if (type == typeid(ModInstruction)) op = Op::Mod;
        if (op != Op::Exit) {
            if (!isConstPlace(acc[0]) || !readable(acc[1])) return Stop;
            if ((op == Op::Div || op == Op::Mod) && isIntLiteral(acc[1]) && acc[1].literal.intValue == 0) return Stop;
            const bool strX = readsString(acc[0]), strY = readsString(acc[1]);
            if (strX || strY) {
                // Strings: Add of two strings makes a new entry joining them
                // (the destination designates it); any other mix goes
                // through the instruction.
                if (op != Op::Add || !strX || !strY) return Stop;
                snapshot(ip);
                const Sym x = read(acc[0]);
                const Sym y = read(acc[1]);
                TraceOp o{Op::StrAdd};
                o.dst = newStrReg();
                o.a = x.reg;
                o.b = y.reg;
                emit(o);
                write(acc[0], Sym{o.dst, false, 0});
                return ip + 1;
            }
            snapshot(ip);
            const Sym x = read(acc[0]);
            const Sym y = read(acc[1]);
            if ((op == Op::Div || op == Op::Mod) && y.isConst && y.value == 0) {
                // Known zero divisor: the instruction reports it.
                exitAtCurrent(ip);
                return Ended;
            }
            write(acc[0], arith(op, x, y));
            return ip + 1;
        }
        if (type == typeid(IncInstruction) || type == typeid(DecInstruction)) {
            if (!isConstPlace(acc[0]) || readsString(acc[0])) return Stop;
            snapshot(ip);
            const Sym x = read(acc[0]);
            write(acc[0], arith(type == typeid(IncInstruction) ? Op::Add : Op::Sub, x, constant(1)));
            return ip + 1;
        }
        if (type == typeid(PushCharInstruction)) {
            // A new entry holding one character of a string (none at its
            // length), pushed; a string that is not one, or a position out
            // of range, goes through the instruction (which reports it).
            if (!readsString(acc[0]) || !readable(acc[1]) || readsString(acc[1])) return Stop;
            snapshot(ip);
            const Sym x = read(acc[0]);
            const Sym y = read(acc[1]);
            TraceOp o{Op::StrChar};
            o.dst = newStrReg();
            o.a = x.reg;
            o.b = y.reg;
            emit(o);
            push(Sym{o.dst, false, 0});
            return ip + 1;
        }
        Cond c;
        if (type == typeid(JeInstruction)) c = Cond::Eq;
        else if (type == typeid(JneInstruction)) c = Cond::Ne;
        else if (type == typeid(JgInstruction)) c = Cond::Gt;
        else if (type == typeid(JlInstruction)) c = Cond::Lt;
        else if (type == typeid(JgeInstruction)) c = Cond::Ge;
        else if (type == typeid(JleInstruction)) c = Cond::Le;
        else return Stop;
        if (!(isConstPlace(acc[0]) || acc[0].form == OperandForm::RetVal) || !readable(acc[1])) return Stop;
        const bool strX = readsString(acc[0]), strY = readsString(acc[1]);
        // Strings: equality of two (a register of 1 or 0, tested against 0);
        // ordering or a string against another kind through the
        // instruction.
        if ((strX || strY) && (!strX || !strY || (c != Cond::Eq && c != Cond::Ne))) return Stop;
        snapshot(ip);
        Sym x = read(acc[0]);
        Sym y = read(acc[1]);
        if (strX) {
            TraceOp o{Op::StrEq};
            o.dst = newReg();
            o.a = x.reg;
            o.b = y.reg;
            emit(o);
            x = Sym{o.dst, false, 0};
            y = constant(0);
            c = c == Cond::Eq ? Cond::Ne : Cond::Eq;
        }
        const int32_t target = acc[2].literal.intValue;
        if (x.isConst && y.isConst) return holds(c, x.value, y.value) ? target : ip + 1;
        // The jump changes nothing but ip: the snapshot taken before it
        // serves both ways.
        const bool closesLoop = !body_ && loopFits() && refSlots_.empty() && target != ip + 1 && (target == start_ || ip + 1 == start_) &&
                                cached_.size() + slots_.size() <= MaxLoopValues;
        if (closesLoop) {
            const int32_t next = loopAt(ip, c, x, y, target == start_, target == start_ ? ip + 1 : target);
            if (next != Stop) return next;
        }
        if (forks_ && sides_.size() < MaxSides && t_->frameSteps.empty()) {
            const bool taken = std::find(takenAt_.begin(), takenAt_.end(), ip) != takenAt_.end();
            if (sides_.empty()) firstForkIp_ = ip;
            if (!inSide_) forkIps_.push_back(ip);
            TraceOp o{Op::Fork};
            o.cond = taken ? negated(c) : c;
            o.a = x.reg;
            o.b = y.reg;
            o.bodyOp = -1;
            emit(o);
            sides_.push_back(Side{taken ? ip + 1 : target, t_->ops.size() - 1, cached_, dirty_, slots_, depth_, curSnap_,
                                  noChunk_, refSlots_});
            sides_.back().part = part_;
            return taken ? target : ip + 1;
        }
        if (followsCondition()) {
            // Through calls: on where the jump leads, leaving for the other way.
            TraceOp o{Op::SideExit};
            o.cond = negated(c);
            o.a = x.reg;
            o.b = y.reg;
            o.ip = ip + 1;
            emit(o);
            return target;
        }
        TraceOp o{Op::Branch};
        o.cond = c;
        o.a = x.reg;
        o.b = y.reg;
        o.ip = target;
        o.ip2 = ip + 1;
        emit(o);
        return Ended;
    }

    // A jump back to the start at backEdge (-2: the run arrives at the
    // start): the first time the loop's values go to their loop registers
    // and the body is compiled again from the start (Restart); at the end of
    // the body the loop closes (Ended). Stop: no loop here.
    // A loop register for value v, of v's kind.
    uint8_t loopReg(const Sym& v) { return isStr(v.reg) ? newStrReg() : newReg(); }

    int32_t loopAt(int32_t backEdge, Cond c, const Sym& x, const Sym& y, bool loopWhen, int32_t exitIp) {
        if (!inBody_ && !inSide_) {
            if (!preload_.empty()) {
                // Read from the state before this instruction: a read that
                // gives up runs the instruction as usual.
                snapshot(backEdge >= 0 ? backEdge : start_);
                for (const Place& p : preload_) {
                    readPlace(p);
                    dirty_[p] = true;
                }
            }
            TraceOp o{Op::LoopBranch};
            loopPart_ = part_;
            loopDepth_ = depth_;
            o.cond = c;
            o.a = x.reg;
            o.b = y.reg;
            o.loopWhen = loopWhen;
            o.ip = exitIp;
            if (merge_) {
                std::map<uint8_t, uint8_t> phiOf;
                auto phi = [&](const Sym& v) {
                    auto it = phiOf.find(v.reg);
                    if (it == phiOf.end()) it = phiOf.emplace(v.reg, loopReg(v)).first;
                    return it->second;
                };
                for (const auto& [p, v] : cached_) {
                    if (v.isConst) loopConstPlaces_[p] = v.value;
                    else loopPlaces_[p] = phi(v);
                }
                for (const auto& [d, v] : slots_) {
                    if (v.isConst) loopConstSlots_[d] = v.value;
                    else loopSlots_[d] = phi(v);
                }
            } else {
                for (const auto& [p, v] : cached_) loopPlaces_[p] = loopReg(v);
                for (const auto& [d, v] : slots_) loopSlots_[d] = loopReg(v);
            }
            loopDirty_ = dirty_;
            loopMoves(o);
            o.bodyOp = static_cast<int32_t>(t_->ops.size()) + 1;
            bodyOp_ = o.bodyOp;
            emit(o);
            for (const auto& [p, phi] : loopPlaces_) cached_[p] = Sym{phi, false, 0};
            for (const auto& [d, phi] : loopSlots_) slots_[d] = Sym{phi, false, 0};
            // The loop registers change from round to round.
            chunkSeen_.clear();
            inBody_ = true;
            backEdge_ = backEdge;
            return Restart;
        }
        if (inSide_ && closed_ && backEdge == backEdge_ && !sameShape()) {
            for (const auto& [p, v] : cached_) {
                (void)v;
                if ((loopPlaces_.count(p) == 0 && loopConstPlaces_.count(p) == 0) ||
                    (dirty_.count(p) != 0 && loopDirty_.count(p) == 0))
                    wanted_.insert(p);
            }
        }
        if ((inSide_ ? closed_ : inBody_) && backEdge == backEdge_ && sameShape()) {
            TraceOp o{Op::LoopBranch};
            closeParts_.push_back(part_);
            o.cond = c;
            o.a = x.reg;
            o.b = y.reg;
            o.loopWhen = loopWhen;
            o.ip = exitIp;
            loopMoves(o);
            o.bodyOp = bodyOp_;
            emit(o);
            if (!inSide_) closed_ = true;
            return Ended;
        }
        return Stop;
    }

    void exitAtCurrent(int32_t ip) {
        TraceOp o{Op::Exit};
        o.ip = ip;
        emit(o);
    }

    // ---- calls and returns ----------------------------------------------------
    //
    // A Call or Ret inside a trace: everything pending is written back (as
    // at an exit before it), the instruction's own work is done, and the
    // trace goes on with the frame it leaves, knowing nothing about any cell.

    // Return ips of the calls this trace has made and not returned from.
    std::vector<int32_t> openCalls_;
    bool leftStartFrame_ = false;
    static constexpr size_t MaxFrameSteps = 8;

    CellRanges takeRanges() {
        CellRanges c;
        c.minDelta = t_->minDelta;
        c.maxDelta = t_->maxDelta;
        c.maxGlobal = t_->maxGlobal;
        c.minGlobal = t_->minGlobal;
        c.hasLocal = t_->hasLocal;
        c.minLocal = t_->minLocal;
        c.maxLocal = t_->maxLocal;
        t_->minDelta = t_->maxDelta = 0;
        t_->maxGlobal = -1;
        t_->minGlobal = 0;
        t_->hasLocal = false;
        t_->minLocal = t_->maxLocal = 0;
        return c;
    }

    int32_t frameStep(int32_t ip, Instruction& ins) {
        const bool isCall = typeid(ins) == typeid(CallInstruction);
        if (isCall) {
            auto& call = static_cast<CallInstruction&>(ins);
            if (!call.bound) call.bind(s_);
            if (call.target != nullptr && nativeCallable(*call.target) && !stringsPending())
                return nativeCall(ip, *call.target);
        } else if (body_) {
            if (stringsPending()) return Stop;
            return nativeReturn(ip, ins);
        }
        if (body_ || t_->frameSteps.size() >= MaxFrameSteps || inBody_ || !sides_.empty() || !t_->hostParts.empty())
            return Stop;
        FunctionInfo* callee = nullptr;
        int32_t next;
        if (isCall) {
            auto& call = static_cast<CallInstruction&>(ins);
            if (!call.bound) call.bind(s_);
            callee = call.target;
            if (callee == nullptr) return Stop;
            next = callee->entry;
            openCalls_.push_back(ip + 1);
        } else if (!openCalls_.empty()) {
            next = openCalls_.back();
            openCalls_.pop_back();
        } else {
            // A return from the frame the trace started in: to where that
            // frame's return information points now (checked when run).
            if (leftStartFrame_ || s_.callDepth <= 0) return Stop;
            const RuntimeStack& st = *s_.stack;
            const int32_t info = s_.framePointer - 1;
            if (info < 0 || info >= st.top) return Stop;
            next = st.cells[info].intValue;
            leftStartFrame_ = true;
        }
        snapshot(ip);
        TraceOp o{isCall ? Op::CallFrame : Op::RetFrame};
        o.ip = ip;
        o.ip2 = next;
        o.cell = static_cast<int32_t>(t_->frameSteps.size());
        emit(o);
        // The ranges gathered so far belong to the part before; the first
        // part's stay in the trace itself (the entry check).
        FrameStep fs;
        fs.callee = callee;
        if (!isCall) {
            const OperandAccess& a = ins.access(0);
            if (isIntLiteral(a)) {
                fs.retIsLiteral = true;
                fs.retLiteral = a.literal.intValue;
            } else if (isConstPlace(a) && !a.var.local) {
                fs.retCell = static_cast<int32_t>(a.var.cell);
            }
        }
        if (partRanges_.empty()) {
            partRanges_.push_back(takeRanges());
        } else {
            t_->frameSteps.back().next = takeRanges();
        }
        t_->frameSteps.push_back(fs);
        // Cells known to hold no chunk reference in the part after: after a
        // call the temporaries (the call set them to Null); after a return
        // the globals known before it (a return changes no cell).
        std::set<Place> known;
        if (isCall) {
            const int32_t temps = std::min({TemporaryCells, s_.globalCount, s_.stack->size});
            for (int32_t i = 0; i < temps; ++i) known.insert(Place{Absolute, i});
        } else {
            for (const Place& p : noChunk_)
                if (p.base == Absolute) known.insert(p);
            for (const auto& [p, v] : cached_)
                if (p.base == Absolute) known.insert(p);
        }
        noChunk_ = std::move(known);
        refSlots_.clear();
        slots_.clear();
        cached_.clear();
        chunkSeen_.clear();
        dirty_.clear();
        depth_ = 0;
        return next;
    }

    std::set<Place> noChunk_;

    // ---- native calls ---------------------------------------------------------

    bool body_ = false;
    bool keepAcrossCalls_ = false;

    // A callee whose body is not known to be unfit.
    bool nativeCallable(const FunctionInfo& f) const {
        const TraceCache& c = *s_.traceCache;
        if (f.id < 0 || static_cast<size_t>(f.id) >= c.bodies.size() || c.bodies[static_cast<size_t>(f.id)] == nullptr)
            return false;
        return f.paramCount >= 0 && f.localCount >= 0 && f.entry >= 0 && f.entry < s_.codeCount();
    }

    // The call writes back everything pending (the snapshot before it), and
    // comes back with the top where the call's arguments began; the part
    // after it knows no cell (the callee may have written any).
    int32_t nativeCall(int32_t ip, FunctionInfo& f) {
        snapshot(ip);
        TraceOp o{Op::NativeCall};
        o.ip = ip;
        o.cell = static_cast<int32_t>(t_->callees.size());
        t_->callees.push_back(&f);
        // A value pending for the cell that becomes the return information
        // (l cells above the top) is written only when the call does not fit:
        // the call overwrites its kind and intValue.
        Snapshot& sn = t_->snaps[static_cast<size_t>(curSnap_)];
        const int32_t info = depth_ + f.localCount;
        for (uint32_t n = 0; n < sn.all(); ++n) {
            const Entry e = t_->entries[sn.first + n];
            if (e.base != TopRelative || e.cell != info) continue;
            o.indexInReg = true;
            o.indexReg = e.reg;
            o.str = e.str;
            t_->entries.erase(t_->entries.begin() + static_cast<std::ptrdiff_t>(sn.first + n));
            if (n < sn.count)
                --sn.count;
            else
                --sn.strCount;
            break;
        }
        // A call of the body's own function keeps the frame and stack
        // cells below the callee's frame (the run checks that the callee is
        // this body and that it writes none of them).
        const bool keeps = body_ && keepAcrossCalls_ && f.id == t_->bodyOf;
        o.keepsCells = keeps;
        emit(o);
        depth_ -= f.paramCount;
        // The callee's frame starts there: no cell the trace keeps as a
        // variable lies at or above it.
        t_->minDelta = std::min(t_->minDelta, depth_);
        if (keeps) {
            slots_.erase(slots_.lower_bound(depth_), slots_.end());
            for (auto it = cached_.begin(); it != cached_.end();)
                it = it->first.base == Absolute || it->first.cell >= depth_ ? cached_.erase(it) : std::next(it);
        } else {
            slots_.clear();
            cached_.clear();
        }
        chunkSeen_.clear();
        dirty_.clear();
        refSlots_.clear();
        // The call made the temporaries Null, and a body writes no chunk
        // reference into the temporaries (its frame and stack cells lie above
        // them, which the run checks): they hold none after it.
        noChunk_.clear();
        const int32_t temps = std::min({TemporaryCells, s_.globalCount, s_.stack->size});
        for (int32_t i = 0; i < temps; ++i) noChunk_.insert(Place{Absolute, i});
        // The return value is the integer the body returned.
        o.dst = newReg();
        t_->ops.back().dst = o.dst;
        retValReg_ = o.dst;
        retValNext_ = true;
        return ip + 1;
    }

    // The register holding RetVal for the instruction right after a native
    // call (retValKnown_ while that instruction is compiled).
    uint8_t retValReg_ = 0;
    bool retValNext_ = false;
    bool retValKnown_ = false;

    // The return of a body: an integer literal or a global's integer (a
    // local operand is read in the caller's frame: left to the instruction).
    int32_t nativeReturn(int32_t ip, Instruction& ins) {
        const OperandAccess& a = ins.access(0);
        if (!isIntLiteral(a) && !(isConstPlace(a) && !a.var.local)) return Stop;
        if (readsString(a)) return Stop;
        snapshot(ip);
        const Sym v = read(a);
        TraceOp o{Op::NativeRet};
        o.a = v.reg;
        o.ip = ip;
        emit(o);
        return Ended;
    }

    // A condition met in a trace that has gone through a call (outside a
    // loop body) does not end it: the trace goes on the way the jump is not
    // taken and leaves when it is.
    bool followsCondition() const { return !t_->frameSteps.empty() && !inBody_ && !inSide_; }

    // ---- object references pushed for a call ------------------------------------
    //
    // A method call pushes the object (Push c) before its arguments. Such a
    // cell is copied as it is, on the spot (PushRef), and stays out of the
    // registers: the call takes it along, and a Pop of it ends the trace.

    std::set<int32_t> refSlots_;  // stack cells (from the start top) holding such a copy

    // A Push of a variable that holds an object reference now, in a part of
    // the trace whose frame is the one the trace is compiled in.
    bool pushesReference(const OperandAccess& a) const {
        if (!isConstPlace(a) || !t_->frameSteps.empty()) return false;
        const Place p = placeOf(a.var);
        if (cached_.find(p) != cached_.end()) return false;
        const RuntimeStack& st = *s_.stack;
        const int64_t i = p.base == Absolute ? int64_t{p.cell} : int64_t{s_.framePointer} + p.cell;
        if (i < 0 || i >= st.top) return false;
        return (st.cells[i].kind & ValueKind::DataChunk) != 0;
    }

    int32_t pushRef(int32_t ip, const OperandAccess& a) {
        snapshot(ip);
        const Place p = placeOf(a.var);
        usePlace(p);
        TraceOp o{Op::PushRef};
        o.base = p.base;
        o.cell = p.cell;
        o.ip2 = depth_;
        auto it = slots_.find(depth_);
        if (it != slots_.end()) {
            // A value the trace left in this cell before is written first, as
            // the instructions would have left it.
            o.indexInReg = true;
            o.a = it->second.reg;
            o.str = isStr(it->second.reg);
            slots_.erase(it);
        }
        emit(o);
        refSlots_.insert(depth_);
        ++depth_;
        t_->maxDelta = std::max(t_->maxDelta, depth_);
        return ip + 1;
    }

    std::vector<CellRanges> partRanges_;  // the first part's, once there is a frame step

    // After the last instruction: the ranges of the last part go to its
    // frame step, the first part's back into the trace.
    void finishFrameSteps() {
        if (partRanges_.empty()) return;
        t_->frameSteps.back().next = takeRanges();
        for (FrameStep& fs : t_->frameSteps)
            if (fs.callee != nullptr) fs.minCalleeTop = lowestCalleeTop(fs.next);
        const CellRanges& c = partRanges_.front();
        t_->minDelta = c.minDelta;
        t_->maxDelta = c.maxDelta;
        t_->maxGlobal = c.maxGlobal;
        t_->minGlobal = c.minGlobal;
        t_->hasLocal = c.hasLocal;
        t_->minLocal = c.minLocal;
        t_->maxLocal = c.maxLocal;
    }

    // ---- host calls -------------------------------------------------------------
    //
    // A CallHost inside a trace: everything pending is written back (as at an
    // exit before it), the instruction runs as the run loop would run it, and
    // the trace goes on after it knowing nothing about any cell (the host may
    // have read or changed any of them, and the stack top). Each part after
    // a host call has its cells checked against the stack top and frame
    // pointer it starts with, as the trace's first part at the start.
    //
    // A loop may go round through host calls. It closes at the stack depth
    // (in the part it closes from) it was entered with, so that the loop
    // body's first part finds its stack cells where the round before left
    // them, relative to the top the closing part started with; the closing
    // part's check covers the cells of the body's first part too.

    static constexpr size_t MaxHostCalls = 12;
    // The cell ranges of each part (0: before the first host call, k: after
    // the k-th), and the part being compiled.
    std::vector<CellRanges> parts_;
    size_t part_ = 0;
    // The loop was entered in part loopPart_ at stack depth loopDepth_ and
    // closes from the parts closeParts_.
    size_t loopPart_ = 0;
    int32_t loopDepth_ = 0;
    std::vector<size_t> closeParts_;

    // Whether a loop may be entered or closed here: entered at depth 0 in
    // the first part, at any depth after a host call; closed at the depth it
    // was entered with.
    bool loopFits() const {
        if (!t_->frameSteps.empty()) return false;
        if (!inBody_ && !inSide_) return part_ == 0 ? depth_ == 0 : true;
        return depth_ == loopDepth_;
    }

    static void widen(CellRanges& a, const CellRanges& b) {
        a.minDelta = std::min(a.minDelta, b.minDelta);
        a.maxDelta = std::max(a.maxDelta, b.maxDelta);
        if (b.maxGlobal >= 0) {
            a.minGlobal = a.maxGlobal >= 0 ? std::min(a.minGlobal, b.minGlobal) : b.minGlobal;
            a.maxGlobal = std::max(a.maxGlobal, b.maxGlobal);
        }
        if (b.hasLocal) {
            a.minLocal = a.hasLocal ? std::min(a.minLocal, b.minLocal) : b.minLocal;
            a.maxLocal = a.hasLocal ? std::max(a.maxLocal, b.maxLocal) : b.maxLocal;
            a.hasLocal = true;
        }
    }

    void loadRanges(const CellRanges& c) {
        t_->minDelta = c.minDelta;
        t_->maxDelta = c.maxDelta;
        t_->maxGlobal = c.maxGlobal;
        t_->minGlobal = c.minGlobal;
        t_->hasLocal = c.hasLocal;
        t_->minLocal = c.minLocal;
        t_->maxLocal = c.maxLocal;
    }

    int32_t hostStep(int32_t ip) {
        // (A function body run natively calls no host function.)
        if (body_ || !t_->frameSteps.empty() || inSide_ || t_->hostParts.size() >= MaxHostCalls) return Stop;
        // After the last instruction of Main the run may end.
        if (s_.mainFunction == nullptr || ip + 1 == s_.mainFunction->end) return Stop;
        snapshot(ip);
        TraceOp o{Op::HostCall};
        o.ip = ip;
        o.cell = static_cast<int32_t>(t_->hostParts.size());
        emit(o);
        if (parts_.size() <= part_) parts_.resize(part_ + 1);
        parts_[part_] = takeRanges();
        t_->hostParts.emplace_back();
        part_ = t_->hostParts.size();
        parts_.resize(part_ + 1);
        noChunk_.clear();
        refSlots_.clear();
        slots_.clear();
        cached_.clear();
        chunkSeen_.clear();
        dirty_.clear();
        depth_ = 0;
        return ip + 1;
    }

    // After the sides: the first part's ranges back into the trace, the
    // others to their host calls.
    void finishHostParts() {
        if (t_->hostParts.empty()) return;
        if (closed_) {
            const CellRanges body = parts_[loopPart_];
            for (size_t p : closeParts_) widen(parts_[p], body);
        }
        loadRanges(parts_[0]);
        for (size_t k = 0; k < t_->hostParts.size(); ++k) {
            HostPart& h = t_->hostParts[k];
            const CellRanges& c = parts_[k + 1];
            h.cells = c;
            // Below the lowest top: the global cells (maxGlobal >= -1) and,
            // with frame cells, the frame's; the frame above the globals.
            h.lowTop = c.maxGlobal + 1 - int64_t{c.minDelta};
            h.lowFp = c.maxGlobal + 1 - int64_t{c.minLocal};
            h.localGap = int64_t{c.maxLocal} + 1 - c.minDelta;
            h.globalLow = c.maxGlobal >= 0 ? c.minGlobal : 1;
            h.globalHigh = c.maxGlobal;
        }
    }
};

} // namespace

namespace {

constexpr size_t MaxFlippedForks = 3;

const Trace* installTrace(RuntimeState& s, int32_t ip, const std::vector<int32_t>& stops) {
    TraceCache& c = traceCacheOf(s);
    std::unique_ptr<Trace> t;
    struct Built {
        std::unique_ptr<Trace> trace;
        bool looped = false, byArrival = false;
        int32_t forkIp = -1;
        std::vector<int32_t> forkIps;
    };
    auto attempt = [&](bool forks, const std::vector<int32_t>& takenAt) {
        Built b;
        auto merged = std::make_unique<TraceBuilder>(s, true, forks, takenAt);
        b.trace = merged->build(ip, stops);
        std::unique_ptr<TraceBuilder> plain;
        if (merged->mergeFailed()) {
            plain = std::make_unique<TraceBuilder>(s, false, forks, takenAt);
            b.trace = plain->build(ip, stops);
        }
        TraceBuilder* used = plain ? plain.get() : merged.get();
        // A side that could not close the loop for variables the loop did
        // not know on entry: once more, with those read on entry.
        if (used->looped() && !used->wantedInLoop().empty()) {
            auto again = std::make_unique<TraceBuilder>(s, !plain, forks, takenAt);
            again->setPreload(used->wantedInLoop());
            std::unique_ptr<Trace> t2 = again->build(ip, stops);
            if (t2 && again->looped()) {
                b.trace = std::move(t2);
                plain = std::move(again);
                used = plain.get();
            }
        }
        b.looped = used->looped();
        b.byArrival = used->loopsByArrival();
        b.forkIp = used->firstForkIp();
        b.forkIps = used->forkIps();
        return b;
    };
    Built best = attempt(true, {});
    // The other way at the first forks (one at a time) is tried when this
    // way does not go round a loop; the first that does is kept.
    if (!best.looped && best.forkIp >= 0) {
        const std::vector<int32_t> forks = best.forkIps;
        for (size_t k = 0; k < forks.size() && k < MaxFlippedForks; ++k) {
            Built other = attempt(true, {forks[k]});
            if (other.looped && other.trace) {
                best = std::move(other);
                break;
            }
        }
    }
    // A loop entered at its condition runs better as a trace of its body
    // that the condition closes: this trace stops at the condition.
    if (best.byArrival) best = attempt(false, {});
    t = std::move(best.trace);
#if defined(GADRY_TRACE_DUMP)
    if (t) dumpTrace(*t);
#endif
    const Trace* p = t.get();
    if (t) c.owned.push_back(std::move(t));
    c.slots[static_cast<size_t>(ip)] = p;
    return p;
}

constexpr uint32_t BailsBeforeRevision = 16;
constexpr size_t MaxStops = 8;

} // namespace

const Trace* compileTrace(RuntimeState& s, int32_t ip) { return installTrace(s, ip, {}); }

namespace {

// A body fit to run natively: every way through it ends in a return or a
// native call's hand-over (nothing leaves it but a failed check).
bool fitBody(const Trace& t) {
    for (const TraceOp& o : t.ops) {
        switch (o.op) {
        case Op::Exit: case Op::Branch: case Op::SideExit: case Op::CallFrame: case Op::RetFrame: case Op::LoopBranch:
        case Op::AddLoop: case Op::AddLoopLt: case Op::HostCall:
            return false;
        default:
            break;
        }
    }
    return true;
}

// True when body t of f, run to its return, writes no cell below f's frame
// other than globals it uses: its native calls and return write back only
// such cells, it has no operation that writes a cell elsewhere, and every
// function it calls natively is f (another function's body may write any
// cell below its own frame, an array element past its end for one).
bool writesOnlyItsFrame(const Trace& t, const FunctionInfo& f) {
    const int64_t frameStart = -(int64_t{f.paramCount} + f.localCount + 1);
    for (const TraceOp& o : t.ops) {
        switch (o.op) {
        case Op::Load: case Op::LoadRet: case Op::CheckStore: case Op::LoadElem: case Op::LoadElemLocal:
        case Op::LoadChunk: case Op::LoadMember: case Op::LoadMemberAt: case Op::StoreChunk: case Op::StoreChunkSeen:
        case Op::StoreMember: case Op::StoreMemberAt: case Op::Add: case Op::Sub: case Op::Mul: case Op::Div:
        case Op::Mod: case Op::DivBy: case Op::ModBy: case Op::Compare: case Op::Fork:
            break;
        case Op::NativeCall: case Op::NativeRet: {
            if (o.op == Op::NativeCall && t.callees[static_cast<size_t>(o.cell)] != &f) return false;
            const Snapshot& sn = t.snaps[static_cast<size_t>(o.snap)];
            for (uint32_t n = sn.absoluteCount; n < sn.count; ++n)
                if (t.entries[sn.first + n].cell < frameStart) return false;
            if (sn.count != sn.all()) return false;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// True when body t of f (writing nothing below its frame but its globals)
// also leaves the return-information cell below its frame pointer as its
// call made it: no cell it writes back from its frame pointer is that cell,
// its stack never goes below its start, so the arguments of each call it
// makes lie at or above its frame pointer, and f's frame is its parameters
// and locals (as the return drops it).
bool keepsReturnInformation(const Trace& t, const FunctionInfo& f) {
    if (t.minDelta < 0 || int64_t{f.frameSize} != int64_t{f.paramCount} + f.localCount) return false;
    for (const Snapshot& sn : t.snaps)
        for (uint32_t n = sn.absoluteCount; n < sn.all(); ++n)
            if (t.entries[sn.first + n].cell == -1) return false;
    for (const TraceOp& o : t.ops)
        if (o.op == Op::NativeCall && o.pendingTop < t.callees[static_cast<size_t>(o.cell)]->paramCount) return false;
    return true;
}

std::unique_ptr<Trace> buildBody(RuntimeState& s, FunctionInfo& f, bool keepAcrossCalls) {
    TraceBuilder builder(s, true, true, {});
    builder.compileBodyOf(f, keepAcrossCalls);
    return builder.build(f.entry, {});
}

// The body of f (compiled on first use, right after a call of f).
[[gnu::noinline]] const Trace* bodyOf(RuntimeState& s, FunctionInfo& f) {
    TraceCache& c = *s.traceCache;
    const Trace* b = c.bodies[static_cast<size_t>(f.id)];
    if (b != TraceCache::untried()) return b;
    std::unique_ptr<Trace> t = buildBody(s, f, true);
    const bool confined = t && writesOnlyItsFrame(*t, f);
    // Calls of its own function that keep the caller's cells need a body
    // that writes none of them: else it is compiled again without.
    if (t && !confined && std::any_of(t->ops.begin(), t->ops.end(), [](const TraceOp& o) { return o.keepsCells; }))
        t = buildBody(s, f, false);
    if (t && !fitBody(*t)) t.reset();
    // A return to it finds it by its id (the return information's).
    if (t && (static_cast<size_t>(f.id) >= s.functionList.size() || s.functionList[static_cast<size_t>(f.id)] != &f)) t.reset();
    // Its native calls null the seven temporaries (see makeCallFrame).
    if (t && s.globalCount < TemporaryCells) t.reset();
    if (t && t->regCount > MaxBodyRegs) t.reset();
    if (t) {
        CellRanges c;
        c.minDelta = t->minDelta;
        c.maxDelta = t->maxDelta;
        c.maxGlobal = t->maxGlobal;
        c.minGlobal = t->minGlobal;
        c.hasLocal = t->hasLocal;
        c.minLocal = t->minLocal;
        c.maxLocal = t->maxLocal;
        for (const TraceOp& o : t->ops)
            t->hasElements = t->hasElements || o.op == Op::LoadElem || o.op == Op::StoreElem ||
                             o.op == Op::LoadElemLocal || o.op == Op::StoreElemLocal || o.op == Op::StoreElemLoop;
        t->oneConstBlock = t->constValues.size() == ConstBlock;
        // Its stack cells lie above the temporaries.
        t->lowestTop = std::max<int64_t>(lowestCalleeTop(c), int64_t{TemporaryCells} - c.minDelta);
        if (confined) {
            t->keepsAcross = t.get();
            // Its frame cells lie above the temporaries too (a call nulls them).
            if (t->hasLocal) t->lowestTop = std::max<int64_t>(t->lowestTop, int64_t{TemporaryCells} - t->minLocal);
            if (keepsReturnInformation(*t, f)) {
                t->leavesFrame = true;
                // The return information lies above its globals.
                t->lowestTop = std::max<int64_t>(t->lowestTop, t->maxGlobal + 2);
            }
        }
    }
#if defined(GADRY_TRACE_DUMP)
    if (t) dumpTrace(*t);
#endif
    b = t.get();
    if (t) c.owned.push_back(std::move(t));
    c.bodies[static_cast<size_t>(f.id)] = b;
    return b;
}

} // namespace

void reviseTrace(RuntimeState& s, const Trace& t, int32_t stopIp) {
    // The old trace stays alive (the cache owns it) while the run loop
    // still holds it.
    if (stopIp == t.start || t.stops.size() >= MaxStops) {
        traceCacheOf(s).slots[static_cast<size_t>(t.start)] = nullptr;
        return;
    }
    std::vector<int32_t> stops = t.stops;
    stops.push_back(stopIp);
    installTrace(s, t.start, stops);
}

// ---- running -----------------------------------------------------------------

namespace {

// Where a part of a trace runs: the stack top and frame pointer it started
// with and the bounds its checks use.
struct PartFrame {
    int64_t bases[3];
    int64_t top, fp, limit;
    int64_t globalLow, globalHigh, localLow, localHigh;
};

// What native call or return o leaves pending, written back in a body,
// where the frame and stack cells have the same base (the top it starts
// with is its frame pointer): absolute cells, then the others from fp.
// ValueOnly: the absolute cells get their intValue only (temporaries the
// call makes Null).
template <uint32_t A, uint32_t F, bool ValueOnly = false>
[[gnu::always_inline]] inline void writePendingFixed(Value* cells, Value* frame, const PendingInt* p, const int32_t* r) {
    for (uint32_t k = 0; k < A; ++k) {
        Value& c = *reinterpret_cast<Value*>(reinterpret_cast<char*>(cells) + p[k].offset);
        if (ValueOnly)
            c.intValue = r[p[k].reg];
        else
            writeInt(c, r[p[k].reg]);
    }
    for (uint32_t k = A; k < A + F; ++k)
        writeInt(*reinterpret_cast<Value*>(reinterpret_cast<char*>(frame) + p[k].offset), r[p[k].reg]);
}

[[gnu::always_inline]] inline void writeBackInBody(Value* cells, const TraceOp& o, int64_t fp, const int32_t* r) {
    static_assert(BodyPendingAbsolute == 5 && BodyPendingOther == 3, "the cases below");
    Value* const frame = cells + fp;
    const PendingInt* const p = o.pending;
#define FIXED(a, f)                                    \
    case a * (BodyPendingOther + 1) + f:               \
        writePendingFixed<a, f>(cells, frame, p, r);   \
        return;
#define FIXED_ROW(a) FIXED(a, 0) FIXED(a, 1) FIXED(a, 2) FIXED(a, 3)
    switch (o.bodyPending) {
        FIXED_ROW(0)
        FIXED_ROW(1)
        FIXED_ROW(2)
        FIXED_ROW(3)
        FIXED_ROW(4)
        FIXED_ROW(5)
    default:
        break;
    }
#undef FIXED_ROW
#undef FIXED
    writePending(cells, p, o.pendingAbsolute, r);
    writePending(frame, p + o.pendingAbsolute, o.pendingCount - o.pendingAbsolute, r);
}

// The call of a frame step, out of line (the trace runner's code stays
// small).
[[gnu::noinline]] void pushFrameStep(RuntimeState& s, FunctionInfo& f) { makeCallFrame(s, *s.stack, f); }

// The frame step of op o (CallFrame or RetFrame), with r the registers:
// writes back what the instructions before it leave, makes the call or
// return exactly as the instruction does, and makes the run loop's checks
// after an instruction. True: the trace goes on in the frame now in f.
// False: the run goes back to the loop, s.ip at the last instruction done.
inline bool crossFrame(RuntimeState& s, const Trace& t, const TraceOp& o, const int32_t* r, PartFrame& f) {
    RuntimeStack& st = *s.stack;
    Value* const cells = st.cells;
    const Snapshot& sn = t.snaps[static_cast<size_t>(o.snap)];
    writeBack(cells, f.bases, t, sn, r);
    st.top = static_cast<int32_t>(f.top + sn.topDelta);
    const FrameStep& step = t.frameSteps[static_cast<size_t>(o.cell)];
    if (o.op == Op::CallFrame) {
        // A stack too small: the instruction reports it.
        if (!callFits(s, *step.callee)) {
            s.ip = o.ip - 1;
            return false;
        }
        s.ip = o.ip;
        pushFrameStep(s, *step.callee);
        if (s.usedMemory > s.maxMemory || s.pauseRequested || s.exitRequested) return false;
        const int64_t top = st.top;
        if (top < step.minCalleeTop || top + step.next.maxDelta > st.size) return false;
        const CellRanges& c = step.next;
        f.top = f.fp = top;
        f.limit = top + c.minDelta;
        f.bases[1] = f.bases[2] = top;
        f.globalLow = c.maxGlobal >= 0 ? c.minGlobal : 1;
        f.globalHigh = c.maxGlobal;
        f.localLow = c.hasLocal ? top + c.minLocal : 1;
        f.localHigh = c.hasLocal ? top + c.maxLocal : 0;
        return true;
    }
    if (s.callDepth <= 0) {
        s.ip = o.ip - 1;
        return false;
    }
    s.ip = o.ip;
    const int32_t fp0 = s.framePointer;
    const Value* value = nullptr;
    if (step.retCell >= 0 && step.retCell < st.top) value = &cells[step.retCell];
    if (fp0 - 1 >= 0 && fp0 - 1 < st.top && (step.retIsLiteral || (value != nullptr && value->kind == ValueKind::Int))) {
        // An integer return value: the instruction's work, written out.
        const Value& info = cells[fp0 - 1];
        const int32_t retIp = info.intValue;
        const int32_t callerId = info.stringIndex;
        s.framePointer = info.offset;
        s.retVal.kind = ValueKind::Int;
        s.retVal.intValue = step.retIsLiteral ? step.retLiteral : value->intValue;
        popCallFrame(s, s.currentFunction, fp0, retIp, callerId);
    } else {
        s.code[static_cast<size_t>(o.ip)]->execute(s);
    }
    // Back somewhere else than the trace went on.
    if (s.ip + 1 != o.ip2) return false;
    if (s.usedMemory > s.maxMemory || s.pauseRequested || s.exitRequested) return false;
    if (s.mainFunction != nullptr && s.ip + 1 == s.mainFunction->end && s.callDepth == 0) return false;

    const CellRanges& c = step.next;
    const int64_t top = st.top;
    const int64_t fp = s.framePointer;
    const int64_t limit = top + c.minDelta;
    if (limit < 0 || top + c.maxDelta > st.size || c.maxGlobal >= limit) return false;
    if (c.hasLocal) {
        if (fp + c.minLocal < 0 || fp + c.maxLocal >= limit) return false;
        if (c.maxGlobal >= 0 && fp + c.minLocal <= c.maxGlobal) return false;
    }
    f.top = top;
    f.fp = fp;
    f.limit = limit;
    f.bases[1] = fp;
    f.bases[2] = top;
    f.globalLow = c.maxGlobal >= 0 ? c.minGlobal : 1;
    f.globalHigh = c.maxGlobal;
    f.localLow = c.hasLocal ? fp + c.minLocal : 1;
    f.localHigh = c.hasLocal ? fp + c.maxLocal : 0;
    return true;
}

// What running a trace or body came to.
// ReturnedInFrame: a body with leavesFrame returned its value, the rest of
// the return (frame pointer, function, call depth, ip, stack top) left to the
// native call that ran it.
enum RunResult : int { NotStarted = 0, Left = 1, Returned = 2, ReturnedInFrame = 3 };

// The runner keeps each operation's own dispatch jump: GCC would otherwise
// merge the identical jumps at the operations' ends into a few shared ones,
// which predict far worse.
#if defined(__GNUC__) && !defined(__clang__)
#define OWN_DISPATCH_JUMPS __attribute__((optimize("no-crossjumping")))
#else
#define OWN_DISPATCH_JUMPS
#endif

// (regs: a body's registers, in the cache's bodyRegisters; a trace's are on
// the machine stack.)
template <bool Body>
OWN_DISPATCH_JUMPS std::conditional_t<Body, int, bool> runOps(RuntimeState& s, const Trace& t, int depth, int32_t* regs);

// True when a native call of f can be made on st, with the arguments on
// it: as callFits (a native callee's counts are not negative, see
// nativeCallable, and the arguments being there means the top less them is
// not negative) and with the frame above the temporaries (else the
// instruction makes it).
inline bool nativeCallFits(const RuntimeStack& st, const FunctionInfo& f) {
    return st.top - f.paramCount >= TemporaryCells && int64_t{st.top} + f.localCount + 1 <= st.size;
}

// Native call o of trace t (not a body) that cannot be made, once what is
// pending is written back: the value pending for the return information's
// cell written too, and the run loop goes on at the Call. A trace starting
// with the call is dropped (the run loop would come back to it there again
// and again).
[[gnu::noinline]] void callNotMade(RuntimeState& s, RuntimeStack& st, const Trace& t, const TraceOp& o, const int32_t* r) {
    if (&o == t.ops.data() && s.traceCache->slots[static_cast<size_t>(t.start)] == &t)
        s.traceCache->slots[static_cast<size_t>(t.start)] = nullptr;
    if (o.indexInReg) {
        Value& info = st.cells[st.top + o.callee->localCount];
        if (o.str)
            writeStr(info, r[o.indexReg]);
        else
            writeInt(info, r[o.indexReg]);
    }
    s.ip = o.ip - 1;
}

// What the native call of a body comes to: back after the Call (the frame
// the caller's again), left to the run loop, or the callee's frame made for
// a body that is the caller's own trace (its runner goes on one level
// deeper, see runOps).
enum CallOutcome : int { CallLeft = 0, CallBack = 1, CallSelf = 2 };

// The rest of native call o once body b (the callee's) has run to ran:
// true when back after the Call with the frame the caller's again. (caller,
// callerFp and back: the function, frame pointer and stack top the call
// found, the top less the arguments.) SelfLevel: b is t, run by t's runner;
// a body whose calls keep the caller's cells is then the one that keeps
// them (see bodyOf), so the call goes on.
template <bool InBody, bool SelfLevel = false>
[[gnu::always_inline]] inline bool afterBody(RuntimeState& s, RuntimeStack& st, const Trace& t, const TraceOp& o, const Trace* b, int ran,
                                             FunctionInfo* caller, int32_t callerFp, int32_t back) {
    if (ran == ReturnedInFrame) {
        // The rest of the return as Ret makes it, from the return
        // information as this call wrote it, no reference released (the
        // callee's map was empty). It comes back to the Call's site with the
        // stack top where the arguments began: where the trace goes on, ip
        // and top are left as they are (every way out of a trace writes both
        // before anything reads them).
        // (A body's caller is the body's function, which is at its id in the
        // function list: see bodyOf.)
        s.framePointer = callerFp;
        FunctionInfo* restored = caller;
        if (!InBody) {
            restored = nullptr;
            if (caller != nullptr && caller->id >= 0 && static_cast<size_t>(caller->id) < s.functionList.size())
                restored = s.functionList[static_cast<size_t>(caller->id)];
        }
        s.currentFunction = restored;
        --s.callDepth;
        if (InBody && !SelfLevel && o.keepsCells && b != t.keepsAcross) {
            s.ip = o.ip;
            st.top = back;
            return false;
        }
        return true;
    }
    if (ran != Returned) {
        if (ran == NotStarted) s.ip = o.callee->entry - 1;
        return false;
    }
    // Back at the Call's site; over the memory limit the run loop collects
    // what the return may have queued.
    return s.ip == o.ip && st.top == back && s.usedMemory <= s.maxMemory &&
           (!InBody || SelfLevel || !o.keepsCells || b == t.keepsAcross);
}

// The native call of op o in trace t (run at native depth depth), once
// what is pending is written back: makes the call as the instruction does,
// runs the callee's body and checks what the run loop checks after the
// return. InBody: a body's call, which may be of its own function keeping
// the caller's cells (it goes on only when the callee was that body and
// that body writes none of them); a call whose callee's body is t itself
// comes to CallSelf with the frame made (t's runner runs it).
// (st: the state's stack, which nothing in a trace's native call or a body
// replaces: they make no host calls.)
template <bool InBody>
[[gnu::always_inline]] inline int nativeCallInline(RuntimeState& s, RuntimeStack& st, const Trace& t, const TraceOp& o, int32_t* r,
                                                   int depth) {
    FunctionInfo& f = *o.callee;
    const int32_t back = st.top - f.paramCount;
    // What the call writes into the return information.
    FunctionInfo* const caller = s.currentFunction;
    const int32_t callerFp = s.framePointer;
    // A stack too small: the instruction reports it, with the value pending
    // for the return information's cell written.
    if (!nativeCallFits(st, f)) {
        if constexpr (!InBody) {
            callNotMade(s, st, t, o, r);
            return CallLeft;
        }
        if (o.tempsValueOnly)
            for (uint32_t k = 0; k < o.pendingAbsolute; ++k)
                reinterpret_cast<Value*>(reinterpret_cast<char*>(st.cells) + o.pending[k].offset)->kind = ValueKind::Int;
        if (o.indexInReg) {
            Value& info = st.cells[st.top + f.localCount];
            if (o.str)
                writeStr(info, r[o.indexReg]);
            else
                writeInt(info, r[o.indexReg]);
        }
        s.ip = o.ip - 1;
        return CallLeft;
    }
    // ip is written only where the run goes on from the callee's entry (a
    // body that runs writes it wherever it leaves, and where it returns the
    // trace goes on).
    makeCallFrame<!InBody, true, InBody, true>(s, st, f, o.ip);
    const int32_t entryIp = f.entry - 1;
    // Nothing inside a trace asks for a pause or exit, and only a return
    // queues chunks (its check is below): the run loop's checks after the
    // Call would find what they found before it.
    if (depth >= MaxNativeDepth) {
        s.ip = entryIp;
        return CallLeft;
    }
    const Trace* b = *o.link.bodySlot;
    if (InBody && b == &t) return CallSelf;
    if (b == TraceCache::untried()) {
        s.ip = entryIp;
        b = bodyOf(s, f);
    }
    if (b == nullptr) {
        s.ip = entryIp;
        // The body turned out unfit: this trace is compiled again without
        // the native call.
        TraceCache& c = *s.traceCache;
        if (t.bodyOf >= 0)
            c.bodies[static_cast<size_t>(t.bodyOf)] = TraceCache::untried();
        else if (c.slots[static_cast<size_t>(t.start)] == &t)
            c.slots[static_cast<size_t>(t.start)] = TraceCache::warm();
        return CallLeft;
    }
    // The callee's registers follow the caller's (a trace's call starts them).
    int32_t* const calleeRegs = InBody ? r + t.regCount : t.bodyRegisters;
    const int ran = runOps<true>(s, *b, depth + 1, calleeRegs);
    return afterBody<InBody>(s, st, t, o, b, ran, caller, callerFp, back) ? CallBack : CallLeft;
}

// What a trace's native call o leaves pending, written back: a absolute
// cells, f frame cells and k stack cells.
template <uint32_t A, uint32_t F, uint32_t K>
[[gnu::always_inline]] inline void writePendingByBase(Value* cells, Value* frame, Value* stack, const PendingInt* p, const int32_t* r) {
    for (uint32_t n = 0; n < A; ++n)
        writeInt(*reinterpret_cast<Value*>(reinterpret_cast<char*>(cells) + p[n].offset), r[p[n].reg]);
    for (uint32_t n = A; n < A + F; ++n)
        writeInt(*reinterpret_cast<Value*>(reinterpret_cast<char*>(frame) + p[n].offset), r[p[n].reg]);
    for (uint32_t n = A + F; n < A + F + K; ++n)
        writeInt(*reinterpret_cast<Value*>(reinterpret_cast<char*>(stack) + p[n].offset), r[p[n].reg]);
}

// A trace's native call (out of line: the trace runner's code stays small):
// writes back what is pending (by its form, in one go when it is a common
// one) and makes the call.
// (A trace runs at native depth 0; fp and top: its part's bases.)
[[gnu::noinline]] bool nativeCall(RuntimeState& s, const Trace& t, const TraceOp& o, int32_t* r, int64_t fp,
                                  int64_t top) {
    RuntimeStack& st = *s.stack;
    Value* const cells = st.cells;
    Value* const frame = cells + fp;
    Value* const stack = cells + top;
#define BY_BASE(a, f, k)                                                       \
    case a * 16 + f * 4 + k:                                                   \
        writePendingByBase<a, f, k>(cells, frame, stack, o.pending, r);        \
        break;
#define BY_BASE_F(a, f) BY_BASE(a, f, 0) BY_BASE(a, f, 1) BY_BASE(a, f, 2) BY_BASE(a, f, 3)
#define BY_BASE_A(a) BY_BASE_F(a, 0) BY_BASE_F(a, 1) BY_BASE_F(a, 2) BY_BASE_F(a, 3)
    switch (o.tracePending) {
        BY_BASE_A(0)
        BY_BASE_A(1)
        BY_BASE_A(2)
        BY_BASE_A(3)
        BY_BASE_A(4)
        BY_BASE_A(5)
    default: {
        const int64_t bases[3] = {0, fp, top};
        writeBackInts(cells, bases, o, r);
        break;
    }
    }
#undef BY_BASE_A
#undef BY_BASE_F
#undef BY_BASE
    st.top = static_cast<int32_t>(top + o.pendingTop);
    return nativeCallInline<false>(s, st, t, o, r, 0) != CallLeft;
}

// An integer read from an element cell into o.dst (load) or written to it
// from o.a; false where the cell's kind makes the operation bail.
[[gnu::always_inline]] inline bool loadOrStoreInt(Value& c, bool load, const TraceOp& o, int32_t* r) {
    if (load) {
        if (c.kind != ValueKind::Int) return false;
        r[o.dst] = c.intValue;
    } else {
        if (c.kind & ValueKind::DataChunk) return false;
        writeInt(c, r[o.a]);
    }
    return true;
}

// A body's array elements: the same checks and work as the trace runner's
// element entries; false where those bail.
inline bool bodyElement(RuntimeState& s, const Trace& t, const TraceOp& o, int64_t fp, int32_t* r) {
    // A body's frame and stack cells share one base, the top it starts with.
    Value* const cells = s.stack->cells;
    const int64_t bases[3] = {0, fp, fp};
    const int64_t limit = fp + t.minDelta;
    const bool local = o.op == Op::LoadElemLocal || o.op == Op::StoreElemLocal;
    int64_t i;
    if (local && r[o.indexReg] < o.indexBelow) {
        // None of the cached cells.
        i = fp + o.arrayOffset - r[o.indexReg];
        if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(limit)) return false;
    } else {
        const int64_t k = o.indexInReg ? r[o.indexReg] : cells[bases[o.indexBase] + o.indexCell].intValue;
        i = o.arrayLocal ? fp + o.arrayOffset - k : int64_t{o.arrayOffset} + k;
        if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(limit)) return false; // limit >= 0
        // Only a cell among those the body uses as variables can be one of the cached ones.
        if ((t.maxGlobal >= 0 && i >= t.minGlobal && i <= t.maxGlobal) ||
            (t.hasLocal && i >= fp + t.minLocal && i <= fp + t.maxLocal)) {
            for (uint32_t n = 0; n < o.aliasCount; ++n) {
                const Place& p = t.aliases[o.aliasFirst + n];
                if (bases[p.base] + p.cell == i) return false;
            }
        }
    }
    return loadOrStoreInt(cells[i], o.op == Op::LoadElem || o.op == Op::LoadElemLocal, o, r);
}

// Operations both runners have, as functions (cells: the stack's cells,
// bases: the cells' bases). True: on to the next operation; false: bail.
[[gnu::always_inline]] inline bool loadRet(const RuntimeState& s, const TraceOp& o, int32_t* r) {
    if (s.retVal.kind != ValueKind::Int) return false;
    r[o.dst] = s.retVal.intValue;
    return true;
}

[[gnu::always_inline]] inline bool chunkElement(RuntimeState& s, const TraceOp& o, int32_t* r, const Value* cells, const int64_t* bases) {
    int32_t number;
    if (o.handle == HandleForm::Number)
        number = o.chunkNumber;
    else if (o.handle == HandleForm::CurDataIndex)
        number = s.curDataIndex;
    else
        number = cells[bases[o.base] + o.cell].chunkIndex;
    if (static_cast<uint32_t>(number) >= static_cast<uint32_t>(s.chunks.count())) return false;
    DataChunk* ch = s.chunks[number];
    if (ch == nullptr || ch->storage != DataChunk::Storage::Cells) return false;
    const int64_t j = o.elementConst ? o.element
                      : o.indexInReg ? r[o.indexReg]
                                     : cells[bases[o.indexBase] + o.indexCell].intValue;
    if (j < 0 || j >= int64_t{ch->cellCount()}) return false;
    return loadOrStoreInt(ch->cells[j], o.op == Op::LoadChunk, o, r);
}

// The chunk of a member access with the element in range; null: bail.
[[gnu::always_inline]] inline DataChunk* memberChunk(RuntimeState& s, const TraceOp& o, const Value* cells, const int64_t* bases) {
    const uint32_t number = static_cast<uint32_t>(cells[bases[o.base] + o.cell].chunkIndex);
    if (number >= static_cast<uint32_t>(s.chunks.count())) return nullptr;
    DataChunk* const ch = s.chunks[static_cast<int32_t>(number)];
    if (ch == nullptr || ch->storage != DataChunk::Storage::Cells || o.element >= int64_t{ch->cellCount()}) return nullptr;
    return ch;
}

[[gnu::always_inline]] inline bool loadMember(RuntimeState& s, const TraceOp& o, int32_t* r, const Value* cells, const int64_t* bases) {
    DataChunk* const ch = memberChunk(s, o, cells, bases);
    if (ch == nullptr) return false;
    const Value& c = ch->cells[o.element];
    if (c.kind != ValueKind::Int) return false;
    r[o.dst] = c.intValue;
    return true;
}

[[gnu::always_inline]] inline bool storeMember(RuntimeState& s, const TraceOp& o, const int32_t* r, const Value* cells, const int64_t* bases) {
    DataChunk* const ch = memberChunk(s, o, cells, bases);
    if (ch == nullptr) return false;
    Value& c = ch->cells[o.element];
    if (c.kind & ValueKind::DataChunk) return false;
    writeInt(c, r[o.a]);
    return true;
}

// An object reference as a method call pushes it, copied into its stack
// cell (first the register written into it as an integer or string when
// indexInReg).
[[gnu::always_inline]] inline void pushRef(const TraceOp& o, const int32_t* r, Value* cells, const int64_t* bases) {
    Value& d = cells[bases[TopRelative] + o.ip2];
    if (o.indexInReg) {
        if (o.str)
            writeStr(d, r[o.a]);
        else
            writeInt(d, r[o.a]);
    }
    const Value& v = cells[bases[o.base] + o.cell];
    if (v.kind == ValueKind::DataChunk) {
        d.kind = ValueKind::DataChunk;
        d.chunkIndex = v.chunkIndex;
    } else {
        copyValue(d, v);
    }
}

[[gnu::always_inline]] inline bool loadStr(const TraceOp& o, int32_t* r, const Value* cells, const int64_t* bases) {
    const Value& v = cells[bases[o.base] + o.cell];
    if (v.kind != ValueKind::String) return false;
    r[o.dst] = v.stringIndex;
    return true;
}

[[gnu::always_inline]] inline void storeField(const TraceOp& o, const int32_t* r, Value* cells, const int64_t* bases) {
    Value& c = cells[bases[o.base] + o.cell];
    if (o.str)
        c.stringIndex = r[o.a];
    else
        c.intValue = r[o.a];
}

// What an operation run out of line comes to.
enum ColdResult : int { ColdNext = 0, ColdBail = 1, ColdBefore = 2 };

// The operations a body seldom has (elements, chunks and members by
// number, strings, object pushes, the return value), out of line: the body
// runner's own code stays small, which keeps its registers for the
// operations of calls and returns.
[[gnu::noinline]] int bodyColdOp(RuntimeState& s, const Trace& t, const TraceOp& o, int64_t fp, int32_t* r) {
    // A body's frame and stack cells share one base, the top it starts with.
    Value* const cells = s.stack->cells;
    const int64_t bases[3] = {0, fp, fp};
    switch (o.op) {
    case Op::LoadRet:
        return loadRet(s, o, r) ? ColdNext : ColdBail;
    case Op::LoadElem: case Op::StoreElem: case Op::LoadElemLocal: case Op::StoreElemLocal:
        return bodyElement(s, t, o, fp, r) ? ColdNext : ColdBail;
    case Op::LoadChunk: case Op::StoreChunk:
        return chunkElement(s, o, r, cells, bases) ? ColdNext : ColdBail;
    case Op::LoadMember:
        return loadMember(s, o, r, cells, bases) ? ColdNext : ColdBail;
    case Op::StoreMember:
        return storeMember(s, o, r, cells, bases) ? ColdNext : ColdBail;
    case Op::PushRef:
        pushRef(o, r, cells, bases);
        return ColdNext;
    case Op::LoadStr:
        return loadStr(o, r, cells, bases) ? ColdNext : ColdBail;
    case Op::StrAdd: case Op::StrChar: {
        if (s.strings.releaseDue()) return ColdBefore;
        const int32_t v = o.op == Op::StrAdd ? traceJoin(s.strings, r[o.a], r[o.b]) : traceChar(s.strings, r[o.a], r[o.b]);
        if (v < 0) return ColdBail;
        r[o.dst] = v;
        return ColdNext;
    }
    case Op::StrEq: {
        const int32_t v = traceSame(s.strings, r[o.a], r[o.b]);
        if (v < 0) return ColdBail;
        r[o.dst] = v;
        return ColdNext;
    }
    case Op::StoreField:
        storeField(o, r, cells, bases);
        return ColdNext;
    default:
        return ColdBail;
    }
}

// A trace's run comes to a bool (started or not: runTrace calls it as its
// last step), a body's to a RunResult.
template <bool Body>
using RunOutcome = std::conditional_t<Body, int, bool>;

template <bool Body>
OWN_DISPATCH_JUMPS RunOutcome<Body> runOps(RuntimeState& s, const Trace& t, int depth, int32_t* regs) {
#if defined(__GNUC__)
    // The entries of the operations (each operation's entry is taken from
    // here when its trace is built, see setEntries), then a body's native
    // calls and returns by what they write back (a trace's take the general
    // form).
#define SHAPED(kind, a, f) Body ? &&kind##_##a##_##f : &&op_Native##kind
#define op_NativeSelfRet op_NativeRet
#define op_NativeTempsCall op_NativeCall
#define SHAPED_ROW(kind, a) SHAPED(kind, a, 0), SHAPED(kind, a, 1), SHAPED(kind, a, 2), SHAPED(kind, a, 3)
#define SHAPED_ALL(kind) SHAPED_ROW(kind, 0), SHAPED_ROW(kind, 1), SHAPED_ROW(kind, 2), SHAPED_ROW(kind, 3), SHAPED_ROW(kind, 4), SHAPED_ROW(kind, 5)
    // A body's seldom operations go to bodyColdOp.
#define COLD(name) Body ? &&cold : &&op_##name
    static void* const table[] = {&&op_Load, COLD(LoadRet), &&op_CheckStore, COLD(LoadElem), COLD(StoreElem), COLD(LoadChunk), COLD(StoreChunk), COLD(LoadMember), COLD(StoreMember), &&op_Add, &&op_Sub, &&op_Mul, &&op_Div, &&op_Mod, &&op_DivBy, &&op_ModBy, &&op_Compare, &&op_Branch, &&op_Fork, &&op_LoopBranch, &&op_AddLoop, COLD(PushRef), &&op_SideExit, COLD(LoadStr), COLD(StrAdd), COLD(StrChar), COLD(StrEq), COLD(StoreField), &&op_CallFrame, &&op_RetFrame, &&op_NativeCall, &&op_NativeRet, &&op_HostCall, COLD(LoadElemLocal), COLD(StoreElemLocal), &&op_AddLoopLt, &&op_StoreElemLoop, &&op_StoreChunkSeen, &&op_LoadMemberAt, &&op_StoreMemberAt, &&op_Exit,
                                        SHAPED_ALL(Call), SHAPED_ALL(Ret), SHAPED_ALL(TempsCall), SHAPED_ALL(SelfRet), Body ? &&selfRetAny : &&op_NativeRet,
                                        &&forkLt, &&addLoopLtMove};
#undef COLD
#undef op_NativeSelfRet
#undef op_NativeTempsCall
#undef SHAPED_ALL
#undef SHAPED_ROW
#undef SHAPED
    static_assert(sizeof table / sizeof table[0] == RunnerEntries, "one entry per operation and form, in order");
    static_assert(BodyPendingAbsolute == 5 && BodyPendingOther == 3, "the rows above");
    // A depth below 0 asks for the table (with a trace that cannot start).
#define NOT_STARTED                                               \
    do {                                                          \
        if (depth < 0) s.traceCache->runnerEntries[Body] = table; \
        return NotStarted;                                        \
    } while (0)
#else
#define NOT_STARTED return NotStarted
#endif
    RuntimeStack& st = *s.stack;
    int64_t top = st.top;
    // A body is entered right after the call: the frame pointer is the top.
    int64_t fp = Body ? top : s.framePointer;
    // Every cell the trace reads or writes as a variable lies below the
    // lowest stack top it reaches; the stack cells it uses lie at or above.
    int64_t limit = top + t.minDelta;
    if constexpr (Body) {
        if (top < t.lowestTop || top + t.maxDelta > st.size) NOT_STARTED;
    } else {
    if (limit < 0 || top + t.maxDelta > st.size) NOT_STARTED;
    if (t.maxGlobal >= limit) return NotStarted;
    if (t.hasLocal) {
        if (fp + t.minLocal < 0 || fp + t.maxLocal >= limit) return NotStarted;
        // Frame cells and global cells must not be the same cells.
        if (t.maxGlobal >= 0 && fp + t.minLocal <= t.maxGlobal) return NotStarted;
    }
    }

    Value* const cells = st.cells;
    int64_t bases[3] = {0, fp, top};
    // The cells an array element must not be (a body's elements are left to
    // bodyElement, which works them out: a body has no frame steps or host
    // calls that change them).
    int64_t globalLow = 1, globalHigh = 0, localLow = 1, localHigh = 0;
    if constexpr (!Body) {
        globalLow = t.maxGlobal >= 0 ? t.minGlobal : 1;
        globalHigh = t.maxGlobal;
        localLow = t.hasLocal ? fp + t.minLocal : 1;
        localHigh = t.hasLocal ? fp + t.maxLocal : 0;
    }
    int32_t traceRegs[Body ? 1 : MaxRegs];
    int32_t* r = Body ? regs : traceRegs;
#define LOAD_CONSTANTS                                                                                  \
    if (Body && t.oneConstBlock) {                                                                      \
        /* The constants take the first registers; the rest of the block is */                         \
        /* zeros for registers every operation defines before reading them. */                          \
        std::memcpy(r, t.constValues.data(), ConstBlock * sizeof(int32_t));                             \
    } else {                                                                                            \
        for (size_t n = 0; n < t.constValues.size(); n += ConstBlock)                                   \
            std::memcpy(r + n, t.constValues.data() + n, ConstBlock * sizeof(int32_t));                 \
    }
    LOAD_CONSTANTS

    const Snapshot* leave = nullptr;
    int32_t nextIp = 0;
    ++t.runs;
    const TraceOp* o;
    // A body's calls of its own trace run in this runner, each one level
    // deeper with registers of its own (see selfEntry): by the depth of the
    // level that made it, the call and that level's frame pointer, to go on
    // after it returns. Such a level runs while depth is above entryDepth.
    struct SelfCall {
        const TraceOp* call;
        int64_t fp;
    };
    SelfCall selfCalls[Body ? MaxNativeDepth + 1 : 1];
    const int entryDepth = depth;
    // The depth up to which the levels' registers still hold the constants:
    // no operation writes a constant's register, so a level run again there
    // finds them, until another body's native call from a lower level runs
    // its registers over them.
    int constDepth = depth;
    int ran = NotStarted;
    // A body has no operation that leaves it other than by a failed check
    // (fitBody): those operations' code is left out of the body runner.
#define NOT_IN_BODY \
    if constexpr (Body) goto bail
#define COLD_IN_BODY \
    if constexpr (Body) goto cold
again:
    o = t.ops.data();
    // Dispatch: each operation's entry where the compiler has computed gotos
    // (each operation's own indirect jump predicts far better than one
    // shared switch), a switch elsewhere.
#if defined(__GNUC__)
#define OP(name) op_##name
#define NEXT                                             \
    do {                                                 \
        ++o;                                             \
        goto* o->entry;                                  \
    } while (0)
    goto* o->entry;
    {
#else
#define OP(name) case Op::name
#define NEXT continue
    for (;; ++o) {
        switch (o->op) {
#endif
        OP(Load): {
            const Value& v = cells[bases[o->base] + o->cell];
            if (v.kind != ValueKind::Int) goto bail;
            r[o->dst] = v.intValue;
            NEXT;
        }
        OP(LoadRet):
            COLD_IN_BODY;
            if (!loadRet(s, *o, r)) goto bail;
            NEXT;
        OP(CheckStore):
            if (cells[bases[o->base] + o->cell].kind & ValueKind::DataChunk) goto bail;
            NEXT;
        // The array element's cell index, in i; out of range or one of the
        // cells the trace keeps in registers: bail.
#define ELEMENT_CELL(i)                                                                                                \
    const int64_t k = o->indexInReg ? r[o->indexReg] : cells[bases[o->indexBase] + o->indexCell].intValue;        \
    const int64_t i = o->arrayLocal ? fp + o->arrayOffset - k : int64_t{o->arrayOffset} + k;                      \
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(limit)) goto bail; /* limit >= 0 */                  \
    /* Only a cell among those the trace uses as variables can be one of the cached ones. */                      \
    if (Body ? (t.maxGlobal >= 0 && i >= t.minGlobal && i <= t.maxGlobal) ||                                       \
                   (t.hasLocal && i >= fp + t.minLocal && i <= fp + t.maxLocal)                                    \
             : (i >= globalLow && i <= globalHigh) || (i >= localLow && i <= localHigh)) {                         \
        for (uint32_t n = 0; n < o->aliasCount; ++n) {                                                             \
            const Place& p = t.aliases[o->aliasFirst + n];                                                         \
            if (bases[p.base] + p.cell == i) goto bail;                                                            \
        }                                                                                                          \
    }
        OP(LoadElem):
            COLD_IN_BODY;
        anyLoadElem: {
            ELEMENT_CELL(i)
            const Value& c = cells[i];
            if (c.kind != ValueKind::Int) goto bail;
            r[o->dst] = c.intValue;
            NEXT;
        }
        OP(StoreElem):
            COLD_IN_BODY;
        anyStoreElem: {
            ELEMENT_CELL(i)
            Value& c = cells[i];
            if (c.kind & ValueKind::DataChunk) goto bail;
            writeInt(c, r[o->a]);
            NEXT;
        }
#undef ELEMENT_CELL
        OP(LoadChunk):
        OP(StoreChunk):
            COLD_IN_BODY;
            if (!chunkElement(s, *o, r, cells, bases)) goto bail;
            NEXT;
        OP(LoadMember):
            COLD_IN_BODY;
            if (!loadMember(s, *o, r, cells, bases)) goto bail;
            NEXT;
        OP(StoreMember):
            COLD_IN_BODY;
            if (!storeMember(s, *o, r, cells, bases)) goto bail;
            NEXT;
        // The same with the element number in a register.
#define MEMBER_AT(c)                                                                                                   \
    const uint32_t number = static_cast<uint32_t>(cells[bases[o->base] + o->cell].chunkIndex);                    \
    if (number >= static_cast<uint32_t>(s.chunks.count())) goto bail;                                              \
    DataChunk* const ch = s.chunks[static_cast<int32_t>(number)];                                                  \
    const uint32_t j = static_cast<uint32_t>(r[o->indexReg]);                                                      \
    if (ch == nullptr || ch->storage != DataChunk::Storage::Cells || j >= ch->cellCount()) goto bail;              \
    Value& c = ch->cells[j];
        OP(LoadMemberAt): {
            MEMBER_AT(c)
            if (c.kind != ValueKind::Int) goto bail;
            r[o->dst] = c.intValue;
            NEXT;
        }
        OP(StoreMemberAt): {
            MEMBER_AT(c)
            if (c.kind & ValueKind::DataChunk) goto bail;
            writeInt(c, r[o->a]);
            NEXT;
        }
#undef MEMBER_AT
        OP(Add):
            r[o->dst] = wrapAdd(r[o->a], r[o->b]);
            NEXT;
        OP(Sub):
            r[o->dst] = wrapSub(r[o->a], r[o->b]);
            NEXT;
        OP(Mul):
            r[o->dst] = wrapMul(r[o->a], r[o->b]);
            NEXT;
        OP(Div):
            if (r[o->b] == 0) goto bail;
            r[o->dst] = intDiv(r[o->a], r[o->b]);
            NEXT;
        OP(Mod):
            if (r[o->b] == 0) goto bail;
            r[o->dst] = intMod(r[o->a], r[o->b]);
            NEXT;
        OP(DivBy):
            r[o->dst] = r[o->a] / r[o->b];
            NEXT;
        OP(ModBy):
            r[o->dst] = r[o->a] % r[o->b];
            NEXT;
        OP(Compare):
            r[o->dst] = holds(o->cond, r[o->a], r[o->b]) ? 1 : 0;
            NEXT;
        OP(Branch):
            NOT_IN_BODY;
            leave = &t.snaps[static_cast<size_t>(o->snap)];
            nextIp = holds(o->cond, r[o->a], r[o->b]) ? o->ip : o->ip2;
            goto done;
        OP(SideExit):
            NOT_IN_BODY;
            if (holds(o->cond, r[o->a], r[o->b])) {
                leave = &t.snaps[static_cast<size_t>(o->snap)];
                nextIp = o->ip;
                goto done;
            }
            NEXT;
        OP(Fork):
            if (holdsAtRun(o->cond, r[o->a], r[o->b])) o = t.ops.data() + o->bodyOp - 1;
            NEXT;
#if defined(__GNUC__)
        // A fork on 'less than', its side's op resolved.
    forkLt:
        if (r[o->a] < r[o->b]) o = o->link.body - 1;
        NEXT;
#endif
        OP(AddLoop):
            NOT_IN_BODY;
            r[o->dst] = wrapAdd(r[o->a], r[o->b]);
            if (holdsAtRun(o->cond, r[o->dst], r[o->indexReg]) == o->loopWhen) {
                const Move* m = t.moves.data() + o->moveFirst;
                for (uint32_t n = 0; n < o->moveCount; ++n) r[m[n].to] = r[m[n].from];
                o = t.ops.data() + o->bodyOp - 1;
                NEXT;
            }
            leave = &t.snaps[static_cast<size_t>(o->snap)];
            nextIp = o->ip;
            goto done;
        OP(LoopBranch):
            NOT_IN_BODY;
            if (holdsAtRun(o->cond, r[o->a], r[o->b]) == o->loopWhen) {
                const Move* m = t.moves.data() + o->moveFirst;
                if (o->moveInOrder) {
                    for (uint32_t n = 0; n < o->moveCount; ++n) r[m[n].to] = r[m[n].from];
                } else {
                    int32_t carried[MaxLoopValues];
                    for (uint32_t n = 0; n < o->moveCount; ++n) carried[n] = r[m[n].from];
                    for (uint32_t n = 0; n < o->moveCount; ++n) r[m[n].to] = carried[n];
                }
                o = t.ops.data() + o->bodyOp - 1;
                NEXT;
            }
            leave = &t.snaps[static_cast<size_t>(o->snap)];
            nextIp = o->ip;
            goto done;
        // Writes back what the instructions before it leave, runs the
        // CallHost as the run loop runs it and makes the run loop's checks
        // after an instruction; then on with the stack top and frame pointer
        // the host left, if the next part's cells fit them (else back to the
        // run loop, s.ip at the CallHost or wherever the host left it).
        OP(HostCall): {
            NOT_IN_BODY;
            const Snapshot& sn = t.snaps[static_cast<size_t>(o->snap)];
            writeBack(cells, bases, t, sn, r);
            st.top = static_cast<int32_t>(top + sn.topDelta);
            s.ip = o->ip;
            executeCallHost(s, *s.code[static_cast<size_t>(o->ip)]);
            // (No host call is traced as the last instruction of Main.)
            if (s.usedMemory > s.maxMemory || (s.pauseRequested | s.exitRequested)) return Left;
            // The host may have run script code, or replaced the stack.
            if (s.ip != o->ip || s.stack.get() != &st) return Left;
            const HostPart& h = t.hostParts[static_cast<size_t>(o->cell)];
            const int64_t nextTop = st.top, nextFp = s.framePointer;
            if (nextTop < h.lowTop || nextTop + h.cells.maxDelta > st.size) return Left;
            if (h.cells.hasLocal && (nextFp < h.lowFp || nextTop < nextFp + h.localGap)) return Left;
            top = nextTop;
            fp = nextFp;
            limit = top + h.cells.minDelta;
            bases[1] = fp;
            bases[2] = top;
            globalLow = h.globalLow;
            globalHigh = h.globalHigh;
            localLow = h.cells.hasLocal ? fp + h.cells.minLocal : 1;
            localHigh = h.cells.hasLocal ? fp + h.cells.maxLocal : 0;
            NEXT;
        }
        // The element at fp + arrayOffset - k, in range: when k is below
        // indexBelow it is none of the cached cells; else as LoadElem.
#define LOCAL_ELEMENT_CELL(i, generic)                                                                   \
    const int64_t k = r[o->indexReg];                                                                   \
    if (k >= o->indexBelow) goto generic;                                                               \
    const int64_t i = fp + o->arrayOffset - k;                                                          \
    if (static_cast<uint64_t>(i) >= static_cast<uint64_t>(limit)) goto bail;
        OP(LoadElemLocal): {
            COLD_IN_BODY;
            LOCAL_ELEMENT_CELL(i, anyLoadElem)
            const Value& c = cells[i];
            if (c.kind != ValueKind::Int) goto bail;
            r[o->dst] = c.intValue;
            NEXT;
        }
        OP(StoreElemLocal): {
            COLD_IN_BODY;
            LOCAL_ELEMENT_CELL(i, anyStoreElem)
            Value& c = cells[i];
            if (c.kind & ValueKind::DataChunk) goto bail;
            writeInt(c, r[o->a]);
            NEXT;
        }
        OP(StoreElemLoop): {
            NOT_IN_BODY;
            LOCAL_ELEMENT_CELL(i, anyStoreElem)
            Value& c = cells[i];
            if (c.kind & ValueKind::DataChunk) goto bail;
            writeInt(c, r[o->a]);
            // The AddLoopLt after it.
            ++o;
            goto addLoopLt;
        }
#undef LOCAL_ELEMENT_CELL
        OP(AddLoopLt):
        addLoopLt:
            NOT_IN_BODY;
            r[o->dst] = wrapAdd(r[o->a], r[o->b]);
            if (r[o->dst] < r[o->indexReg]) {
                o = o->link.body - 1;
                NEXT;
            }
            leave = &t.snaps[static_cast<size_t>(o->snap)];
            nextIp = o->ip;
            goto done;
#if defined(__GNUC__)
        addLoopLtMove:
            NOT_IN_BODY;
            r[o->dst] = wrapAdd(r[o->a], r[o->b]);
            if (r[o->dst] < r[o->indexReg]) {
                const Move& m = t.moves[o->moveFirst];
                r[m.to] = r[m.from];
                o = o->link.body - 1;
                NEXT;
            }
            leave = &t.snaps[static_cast<size_t>(o->snap)];
            nextIp = o->ip;
            goto done;
#endif
        OP(PushRef):
            COLD_IN_BODY;
            pushRef(*o, r, cells, bases);
            NEXT;
        // Strings: the entries as the instructions use them (checked access,
        // new entries appended in the same order), each check before the
        // entry is made.
        OP(LoadStr):
            COLD_IN_BODY;
            if (!loadStr(*o, r, cells, bases)) goto bail;
            NEXT;
        OP(StrAdd): {
            COLD_IN_BODY;
            if (s.strings.releaseDue()) [[unlikely]]
                goto before;
            const int32_t v = traceJoin(s.strings, r[o->a], r[o->b]);
            if (v < 0) goto bail;
            r[o->dst] = v;
            NEXT;
        }
        OP(StrChar): {
            COLD_IN_BODY;
            if (s.strings.releaseDue()) [[unlikely]]
                goto before;
            const int32_t v = traceChar(s.strings, r[o->a], r[o->b]);
            if (v < 0) goto bail;
            r[o->dst] = v;
            NEXT;
        }
        OP(StrEq): {
            COLD_IN_BODY;
            const int32_t v = traceSame(s.strings, r[o->a], r[o->b]);
            if (v < 0) goto bail;
            r[o->dst] = v;
            NEXT;
        }
        OP(StoreField):
            COLD_IN_BODY;
            storeField(*o, r, cells, bases);
            NEXT;
        OP(CallFrame):
        OP(RetFrame): {
            NOT_IN_BODY;
            PartFrame f{{0, fp, top}, top, fp, limit, globalLow, globalHigh, localLow, localHigh};
            if (!crossFrame(s, t, *o, r, f)) return Left;
            top = f.top;
            fp = f.fp;
            limit = f.limit;
            bases[1] = fp;
            bases[2] = top;
            globalLow = f.globalLow;
            globalHigh = f.globalHigh;
            localLow = f.localLow;
            localHigh = f.localHigh;
            NEXT;
        }
        OP(NativeCall): {
            // Integers only (no native call with a string pending). A trace's
            // are written back in the call.
            if constexpr (Body)
                writeBackInBody(cells, *o, fp, r);
        nativeCallWritten:
            int called;
            if constexpr (Body) {
                st.top = static_cast<int32_t>(top + o->pendingTop);
                called = nativeCallInline<true>(s, st, t, *o, r, depth);
            } else {
                called = nativeCall(s, t, *o, r, fp, top) ? CallBack : CallLeft;
            }
            if (called == CallSelf) goto selfEntry;
            if (called == CallLeft) return Left;
            if constexpr (Body) constDepth = depth;
        calledBack:
            r[o->dst] = s.retVal.intValue;
            NEXT;
        }
        OP(NativeRet): {
            // Integers only, as for NativeCall.
            if constexpr (Body)
                writeBackInBody(cells, *o, fp, r);
            else
                writeBackInts(cells, bases, *o, r);
        nativeRetWritten:
            if constexpr (Body) {
                // The call site makes the rest of the return.
                if (t.leavesFrame && s.currentFunction->refMap.empty()) {
                    s.retVal.kind = ValueKind::Int;
                    s.retVal.intValue = r[o->a];
#if !defined(__GNUC__)
                    if (depth > entryDepth) {
                        ran = ReturnedInFrame;
                        goto selfReturn;
                    }
#endif
                    return ReturnedInFrame;
                }
            }
            st.top = static_cast<int32_t>(top + o->pendingTop);
            // The instruction's work for an integer value. (The call depth is
            // at least 1: the body was entered right after its call, and every
            // native call inside it that came back made one return.)
            const int32_t fp0 = s.framePointer;
            if (fp0 - 1 < 0 || fp0 - 1 >= st.top) {
                s.ip = o->ip - 1;
                return Left;
            }
            s.ip = o->ip;
            const Value& info = cells[fp0 - 1];
            const int32_t retIp = info.intValue;
            const int32_t callerId = info.stringIndex;
            s.framePointer = info.offset;
            s.retVal.kind = ValueKind::Int;
            s.retVal.intValue = r[o->a];
            if constexpr (Body)
                popCallFrame(s, st, s.currentFunction, fp0, retIp, callerId);
            else
                popCallFrame(s, s.currentFunction, fp0, retIp, callerId);
            // (Only bodies have this operation.)
            if (Body && depth > entryDepth) {
                ran = Returned;
                goto selfReturn;
            }
            return static_cast<RunOutcome<Body>>(Returned);
        }
#if defined(__GNUC__)
        // A body's native call or return with a absolute cells and f others
        // pending: those written, then on as above. (Only a body's operations
        // get these entries: its frame and stack cells share one base.)
#define SHAPED(a, f)                                                     \
    Call_##a##_##f:                                                      \
        writePendingFixed<a, f>(cells, cells + fp, o->pending, r);       \
        goto nativeCallWritten;                                          \
    Ret_##a##_##f:                                                       \
        writePendingFixed<a, f>(cells, cells + fp, o->pending, r);       \
        goto nativeRetWritten;                                           \
    TempsCall_##a##_##f:                                                 \
        writePendingFixed<a, f, true>(cells, cells + fp, o->pending, r); \
        goto nativeCallWritten;                                          \
    SelfRet_##a##_##f:                                                   \
        writePendingFixed<a, f>(cells, cells + fp, o->pending, r);       \
        goto selfRetWritten;
#define SHAPED_ROW(a) SHAPED(a, 0) SHAPED(a, 1) SHAPED(a, 2) SHAPED(a, 3)
        SHAPED_ROW(0)
        SHAPED_ROW(1)
        SHAPED_ROW(2)
        SHAPED_ROW(3)
        SHAPED_ROW(4)
        SHAPED_ROW(5)
#undef SHAPED_ROW
#undef SHAPED
        // The return of a body that calls its own function: in a level this
        // runner runs for such a call, the call's site makes the rest of it
        // as above; else as any other.
    selfRetAny:
        writeBackInBody(cells, *o, fp, r);
    selfRetWritten:
        if (depth == entryDepth) goto nativeRetWritten;
        if (t.leavesFrame && s.currentFunction->refMap.empty()) {
            s.retVal.kind = ValueKind::Int;
            s.retVal.intValue = r[o->a];
            ran = ReturnedInFrame;
            goto selfReturn;
        }
        goto nativeRetWritten;
#endif
        // An element read or written before in the trace (its checks passed
        // then and still hold).
        OP(StoreChunkSeen): {
            const int32_t number = o->handle == HandleForm::Number         ? o->chunkNumber
                                   : o->handle == HandleForm::CurDataIndex ? s.curDataIndex
                                                                           : cells[bases[o->base] + o->cell].chunkIndex;
            const int64_t j = o->elementConst ? o->element : r[o->indexReg];
            writeInt(s.chunks[number]->cells[j], r[o->a]);
            NEXT;
        }
        OP(Exit):
            NOT_IN_BODY;
            leave = &t.snaps[static_cast<size_t>(o->snap)];
            nextIp = o->ip;
            goto done;
        cold:
            // (Only a body's operations come here.)
            switch (bodyColdOp(s, t, *o, fp, r)) {
            case ColdNext:
                NEXT;
            case ColdBail:
                goto bail;
            default:
                goto before;
            }
#if !defined(__GNUC__)
        }
#endif
    }
#undef OP
#undef NEXT
#undef NOT_IN_BODY
#undef COLD_IN_BODY
#undef NOT_STARTED
    // A level run for a call of this very body that cannot start leaves
    // the run loop at the callee's entry, as the call would.
#define SELF_NOT_STARTED                                                   \
    if (Body && depth > entryDepth) {                                      \
        s.ip = selfCalls[depth - 1].call->callee->entry - 1;               \
        return Left;                                                       \
    }
bail:
        ++t.bails;
        // Nothing is written before the first instruction's checks pass: that
        // instruction then runs on its own.
        if (Body && t.bails >= BailsBeforeRevision && t.bails * 4 > t.runs)
            s.traceCache->bodies[static_cast<size_t>(t.bodyOf)] = nullptr;
        if (o->snap == 0 && leave == nullptr) {
            if (!Body && t.bails >= BailsBeforeRevision && t.bails * 4 > t.runs) reviseTrace(s, t, t.start);
            SELF_NOT_STARTED;
            return NotStarted;
        }
        leave = &t.snaps[static_cast<size_t>(o->snap)];
        nextIp = leave->ip;
        if (!Body && t.bails >= BailsBeforeRevision && t.bails * 4 > t.runs) {
            // Written back first; the revision may replace this trace.
            writeBack(cells, bases, t, *leave, r);
            st.top = static_cast<int32_t>(top + leave->topDelta);
            s.ip = nextIp - 1;
            reviseTrace(s, t, nextIp);
            return Left;
        }
        goto done;
before:
    // The string table is due for a release of what no value designates:
    // the instruction does it (from the cells the instructions before it
    // leave), so the trace leaves before it. Not a give-up.
    if (o->snap == 0 && leave == nullptr) {
        SELF_NOT_STARTED;
        return NotStarted;
    }
    leave = &t.snaps[static_cast<size_t>(o->snap)];
    writeBack(cells, bases, t, *leave, r);
    st.top = static_cast<int32_t>(top + leave->topDelta);
    s.ip = leave->ip - 1;
    return Left;
done:
    writeBack(cells, bases, t, *leave, r);
    // Back at the first instruction with the same stack top: the next round
    // starts from the same conditions (the run loop would check nothing
    // that a trace can change).
    if (!Body && nextIp == t.start && leave->topDelta == 0 && leave->ip != t.start && t.frameSteps.empty() &&
        t.hostParts.empty())
        goto again;
    st.top = static_cast<int32_t>(top + leave->topDelta);
    s.ip = nextIp - 1;
    return Left;
selfEntry:
    // (Bodies only.) The call at o has made the frame of a call of this very
    // body: it runs here one level deeper, as runOps would run it, with
    // registers of its own after this level's.
    selfCalls[depth].call = o;
    selfCalls[depth].fp = fp;
    ++depth;
    r += t.regCount;
    top = st.top;
    fp = top;
    if (top < t.lowestTop || top + t.maxDelta > st.size) {
        SELF_NOT_STARTED;
    }
    limit = top + t.minDelta;
    bases[1] = fp;
    bases[2] = top;
    if (depth > constDepth) {
        LOAD_CONSTANTS
        constDepth = depth;
    }
    ++t.runs;
    goto again;
selfReturn:
    // (Bodies only.) A level's return (ran: how), back in the level of the
    // call, which makes the rest of it as a native call does.
    --depth;
    o = selfCalls[depth].call;
    fp = selfCalls[depth].fp;
    top = fp;
    r -= t.regCount;
    if (!afterBody<true, true>(s, st, t, *o, &t, ran, s.currentFunction, static_cast<int32_t>(fp),
                         static_cast<int32_t>(top + o->pendingTop) - o->callee->paramCount))
        return Left;
    limit = top + t.minDelta;
    bases[1] = fp;
    bases[2] = top;
    goto calledBack;
#undef SELF_NOT_STARTED
#undef LOAD_CONSTANTS
}

void setEntries(RuntimeState& s, Trace& t) {
    if (t.bodyOf < 0 && std::any_of(t.ops.begin(), t.ops.end(), [](const TraceOp& o) { return o.op == Op::NativeCall; })) {
        TraceCache& cache = traceCacheOf(s);
        if (!cache.bodyRegisters) cache.bodyRegisters.reset(new int32_t[size_t{MaxNativeDepth} * MaxBodyRegs]);
        t.bodyRegisters = cache.bodyRegisters.get();
    }
#if defined(__GNUC__)
    // The runners' tables, asked for once per cache with a trace that
    // cannot start.
    const bool body = t.bodyOf >= 0;
    TraceCache& c = traceCacheOf(s);
    if (c.runnerEntries[body] == nullptr) {
        Trace probe;
        probe.lowestTop = INT64_MAX;
        probe.minDelta = INT32_MIN;
        if (body)
            runOps<true>(s, probe, -1, nullptr);
        else
            runOps<false>(s, probe, -1, nullptr);
    }
    void* const* const table = c.runnerEntries[body];
    // A body calling its own function returns through the entries that see
    // whether the runner runs such a call itself.
    const bool callsItself = body && std::any_of(t.ops.begin(), t.ops.end(), [&t](const TraceOp& o) {
        return o.op == Op::NativeCall && t.callees[static_cast<size_t>(o.cell)]->id == t.bodyOf;
    });
    for (TraceOp& o : t.ops) {
        size_t at = static_cast<size_t>(o.op);
        if (callsItself && o.op == Op::NativeRet)
            at = o.bodyPending != BodyPendingAny ? size_t{ShapedSelfRet} + o.bodyPending : size_t{SelfRetAny};
        else if (o.tempsValueOnly)
            at = size_t{ShapedTempsCall} + o.bodyPending;
        else if (body && o.bodyPending != BodyPendingAny && (o.op == Op::NativeCall || o.op == Op::NativeRet))
            at = size_t{o.op == Op::NativeCall ? ShapedCall : ShapedRet} + o.bodyPending;
        else if (o.op == Op::Fork && o.cond == Cond::Lt && o.link.body != nullptr)
            at = ForkLt;
        else if (o.op == Op::AddLoop && o.cond == Cond::Lt && o.loopWhen && o.moveCount == 1 && o.link.body != nullptr)
            at = AddLoopLtMove;
        o.entry = table[at];
    }
#else
    (void)s;
    (void)t;
#endif
}

} // namespace

bool runTrace(RuntimeState& s, const Trace& t) { return runOps<false>(s, t, 0, nullptr); }

} // namespace GADRY_SCRIPT
