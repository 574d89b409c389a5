// Consistency checks of a program image read from a file: everything an
// instruction or the run loop will index is checked here, once, so that the
// runtime can rely on the same guarantees that assembling text gives.
#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "assembler/NameHash.h"
#include "assembler/ProgramFile.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace {

// Operand kind bits as they appear in operand records.
constexpr int32_t KInt = 0x1, KFloat = 0x2, KString = 0x4, KDataChunk = 0x8, KUserData = 0x10, KVar = 0x20,
                  KArray = 0x40, KIndex = 0x80, KLabel = 0x100, KName = 0x200, KRetVal = 0x800,
                  KCurDataIndex = 0x1000;

// The mnemonics whose operands are checked against a table.
enum class CheckedMnemonic { Other, New, Call, CallDll };

} // namespace

// What masksOf_ answered for a mnemonic.
struct ProgramImageCheck::KnownMnemonic {
    bool registered = false;
    std::vector<int32_t> masks;
    CheckedMnemonic mnemonic = CheckedMnemonic::Other;
};

class ProgramImageCheck::Checker {
public:
    Checker(const ProgramImage& image, int32_t codeCount, const char* path, const OperandMaskLookup& masksOf)
        : p_(image), path_(path), masksOf_(masksOf), codeCount_(codeCount) {}

    void tables() {
        header();
        functions();
        variables();
        dllFunctions();
    }

    // After the last instruction.
    void finish() {
        require(p_.chunks.size() <= static_cast<std::size_t>(MaxProgramChunks));
        chunks();
        require(chunksUsed_ <= p_.chunks.size());
    }

    // The next instruction in code order.
    void instruction(const InstructionImage& ins) { instruction(masksOf(ins.mnemonic), ins.operands); }

private:
    [[noreturn]] void bad() const { fatalError("error: bad program file '%s'", path_); }
    void require(bool ok) const {
        if (!ok) bad();
    }

    int32_t codeCount() const { return codeCount_; }

    void header() {
        require(p_.stackSize >= 1 && p_.stackSize <= MaxProgramStackCells);
        require(p_.globalCount >= 0 && p_.globalCount <= p_.stackSize);
        require(codeCount_ <= MaxProgramInstructions);
    }

    void functions() {
        names_.reserve(p_.functions.size());
        ranges_.reserve(p_.functions.size());
        for (const FunctionRecordImage& f : p_.functions) {
            require(f.entry >= 0 && f.entry <= f.end && f.end <= codeCount());
            require(f.paramCount >= 0 && f.paramCount <= MaxParameterCells);
            require(f.localCount >= 0 && f.localCount <= p_.stackSize);
            require(f.frameSize == f.paramCount + f.localCount && f.frameSize <= p_.stackSize);
            // A called function needs an instruction to run; Main may be empty.
            require(f.name == "Main" || f.entry < f.end);
            names_.insert(std::string_view(f.name));
            if (f.entry < f.end) ranges_.push_back(&f);
        }
        std::sort(ranges_.begin(), ranges_.end(),
                  [](const FunctionRecordImage* a, const FunctionRecordImage* b) { return a->entry < b->entry; });
        for (std::size_t k = 1; k < ranges_.size(); ++k) require(ranges_[k - 1]->end <= ranges_[k]->entry);
    }

    void variables() {
        for (const VariableRecordImage& v : p_.variables) {
            require(v.cells >= 0 && v.cells <= p_.stackSize); // "Var a[0]" has no cells
            require(v.isLocal == (v.offset < 0));
            if (v.offset >= 0)
                require(static_cast<int64_t>(v.offset) + v.cells <= p_.globalCount);
            else
                require(-static_cast<int64_t>(v.offset) + v.cells - 1 <= p_.stackSize);
        }
    }

    void dllFunctions() {
        for (const DllRecordImage& d : p_.dllFunctions) {
            require(d.resultType >= 0 && d.resultType <= 6);
            require(!(d.returnsPointer && d.returnsString));
            require(!d.returnsPointer && !d.returnsString ? true : d.resultType == 1);
            dllNames_.insert(std::string_view(d.name));
        }
    }

    void chunks() {
        for (std::size_t k = 0; k < p_.chunks.size(); ++k) {
            const ChunkImage& c = p_.chunks[k];
            require(c.index == static_cast<int32_t>(k));
            require(c.elementCount >= 0 && c.elementBytes >= 0);
            int64_t bytes = static_cast<int64_t>(c.elementCount) * c.elementBytes;
            if (bytes == 0) bytes = 56;
            require(bytes <= INT32_MAX && c.size == static_cast<int32_t>(bytes));
            require(!c.allocated && !c.queued);
        }
    }

    // The function whose code holds instruction i, or null. The
    // instructions are checked in order, so the ranges are walked once:
    // nextRange_ is the first range that does not end at or before i.
    const FunctionRecordImage* functionAt(int32_t i) {
        while (nextRange_ < ranges_.size() && ranges_[nextRange_]->end <= i) ++nextRange_;
        if (nextRange_ == ranges_.size()) return nullptr;
        const FunctionRecordImage* f = ranges_[nextRange_];
        return i >= f->entry ? f : nullptr;
    }

    // A variable offset used by an instruction of function f.
    void offset(int32_t o) const {
        if (o >= 0) {
            require(o < p_.globalCount);
            return;
        }
        require(current_ != nullptr);
        // Below the frame pointer: Main's locals from -1, another function's
        // return-information cell at -1 and its parameters and locals below.
        int64_t depth = -static_cast<int64_t>(o);
        int64_t frame = current_->frameSize + (currentIsMain_ ? 0 : 1);
        require(depth <= frame);
    }

    // A chunk number an instruction uses; the chunks follow the code in a
    // file, so the highest is checked against their table at the end.
    void chunkNumber(int32_t n) {
        require(n >= 0);
        if (static_cast<std::size_t>(n) >= chunksUsed_) chunksUsed_ = static_cast<std::size_t>(n) + 1;
    }

    const OperandImage& next() {
        require(at_ < ops_->size());
        return (*ops_)[at_++];
    }
    bool more() const { return at_ < ops_->size(); }
    int32_t peekKind() const { return more() ? (*ops_)[at_].kind : 0; }

    // The index record of an array element; `chunkHandle` when it carries the
    // DataChunk bit (the array element is a chunk handle).
    void arrayIndex(bool chunkHandle) {
        const OperandImage& r = next();
        int32_t base = chunkHandle ? KDataChunk : 0;
        if (r.kind == (KIndex | base)) {
            require(r.intValue > -p_.stackSize && r.intValue < p_.stackSize);
        } else if (r.kind == (KIndex | KVar | base)) {
            offset(r.offset);
        } else {
            bad();
        }
    }

    // The element index of a chunk element.
    void elementIndex() {
        const OperandImage& r = next();
        if (r.kind == KInt) return;
        if (r.kind == KVar) {
            offset(r.offset);
            return;
        }
        require(r.kind == (KVar | KArray));
        offset(r.offset);
        arrayIndex(false);
    }

    // One written operand; returns the kind its first token is classified as.
    int32_t operand() {
        const OperandImage& r = next();
        switch (r.kind) {
        case KInt:
            if (mnemonic_ == Mnemonic::New) chunkNumber(r.intValue);
            return KInt;
        case KFloat: return KFloat;
        case KString:
            require(r.stringIndex >= 0 && static_cast<std::size_t>(r.stringIndex) < p_.strings.size());
            return KString;
        case KVar: offset(r.offset); return KVar;
        case KVar | KArray: {
            offset(r.offset);
            int32_t k = peekKind();
            if (k == KIndex || k == (KIndex | KVar)) {
                arrayIndex(false);
                return KArray;
            }
            arrayIndex(true);
            elementIndex();
            return KDataChunk;
        }
        case KLabel: {
            // Within the jumping function; the end of the code only as the
            // end of Main, where a run ends.
            int32_t lo = current_ != nullptr ? current_->entry : 0;
            int32_t hi = current_ != nullptr ? current_->end : codeCount();
            require(r.intValue >= lo && r.intValue <= hi);
            require(r.intValue < codeCount() || (current_ != nullptr && currentIsMain_));
            return KLabel;
        }
        case KName:
            if (mnemonic_ == Mnemonic::Call) require(names_.count(std::string_view(r.text)) == 1);
            if (mnemonic_ == Mnemonic::CallDll) require(dllNames_.count(std::string_view(r.text)) == 1);
            return KName;
        case KRetVal: return KRetVal;
        case KDataChunk | KInt:
            chunkNumber(r.intValue);
            elementIndex();
            return KDataChunk;
        case KDataChunk | KVar:
            offset(r.offset);
            elementIndex();
            return KDataChunk;
        case KDataChunk | KCurDataIndex: elementIndex(); return KDataChunk;
        case KUserData:
            require(r.intValue >= 0 && r.intValue == r.chunkIndex);
            return KUserData;
        default: bad();
        }
    }

public:
    // The next instruction, of a mnemonic known (registered or not).
    void instruction(const ProgramImageCheck::KnownMnemonic& known, const OperandList& operands) {
        require(known.registered);
        const int32_t i = next_++;
        const std::vector<int32_t>& masks = known.masks;
        require(operands.size() <= static_cast<std::size_t>(MaxOperandRecords));
        current_ = functionAt(i);
        if (current_ != last_) {
            last_ = current_;
            currentIsMain_ = current_ != nullptr && std::string_view(current_->name) == "Main";
        }
        mnemonic_ = known.mnemonic;
        ops_ = &operands;
        at_ = 0;
        for (std::size_t k = 0; k < masks.size(); ++k) {
            int32_t kind = operand();
            // A DataChunk(UserData)[n] element is written as a chunk element.
            int32_t accepted = kind == KUserData ? (KUserData | KDataChunk) : kind;
            require((accepted & masks[k]) != 0);
        }
        require(!more());
    }

private:
    const ProgramImage& p_;
    const char* path_;
    OperandMaskLookup masksOf_;  // a copy: callers may pass a temporary
    int32_t codeCount_;
    int32_t next_ = 0;  // the instruction the next instruction() call checks
    std::size_t chunksUsed_ = 0;  // one more than the highest chunk number used
    // Names of the image's functions and DLL functions.
    std::unordered_set<std::string_view, NameHash> names_;
    std::unordered_set<std::string_view, NameHash> dllNames_;
    std::vector<const FunctionRecordImage*> ranges_;  // by entry, not overlapping
    std::size_t nextRange_ = 0;
    const FunctionRecordImage* current_ = nullptr;
    bool currentIsMain_ = false;
    const FunctionRecordImage* last_ = nullptr;  // the function currentIsMain_ was found for
    using Mnemonic = CheckedMnemonic;
    Mnemonic mnemonic_ = Mnemonic::Other;
    const OperandList* ops_ = nullptr;
    std::size_t at_ = 0;
    // The answers of masksOf_ by mnemonic (a program uses a few dozen),
    // keyed by their own copies (the instructions may be handed in through
    // one record that is refilled); nodes, so they stay where they are.
    using KnownMasks = ProgramImageCheck::KnownMnemonic;
    std::unordered_map<std::string, KnownMasks, NameHash, std::equal_to<>> known_;

    // The last answers in slots by the word's length and end characters,
    // in front of known_ (one slot compare for most instructions).
    struct RecentMasks {
        std::string_view mnemonic;
        const KnownMasks* known = nullptr;
    };
    static constexpr size_t RecentSlots = 64;
    static_assert((RecentSlots & (RecentSlots - 1)) == 0, "slots found by a mask");
    RecentMasks recent_[RecentSlots];

    // The masks of a mnemonic, through the recent slots.
    const KnownMasks& masksOf(std::string_view mnemonic) {
        const size_t n = mnemonic.size();
        const size_t s = n == 0 ? 0
                                : (n * 7 + static_cast<unsigned char>(mnemonic[0]) * 3 +
                                   static_cast<unsigned char>(mnemonic[n - 1])) & (RecentSlots - 1);
        RecentMasks& slot = recent_[s];
        if (slot.known == nullptr || slot.mnemonic != mnemonic) {
            const auto& [text, known] = knownEntry(mnemonic);
            slot.mnemonic = text;
            slot.known = &known;
        }
        return *slot.known;
    }

public:
    // What masksOf_ answers for a mnemonic, asked once per mnemonic.
    const KnownMasks& knownMnemonic(std::string_view mnemonic) { return knownEntry(mnemonic).second; }

private:
    const std::pair<const std::string, KnownMasks>& knownEntry(std::string_view mnemonic) {
        auto at = known_.find(mnemonic);
        if (at == known_.end()) {
            at = known_.try_emplace(std::string(mnemonic)).first;
            at->second.registered = masksOf_(at->first, at->second.masks);
            const std::string_view m(mnemonic);
            at->second.mnemonic = m == "New"       ? Mnemonic::New
                                  : m == "Call"    ? Mnemonic::Call
                                  : m == "CallDll" ? Mnemonic::CallDll
                                                   : Mnemonic::Other;
        }
        return *at;
    }
};

ProgramImageCheck::ProgramImageCheck(const ProgramImage& image, int32_t codeCount, const char* path,
                                     const OperandMaskLookup& masksOf)
    : checker_(std::make_unique<Checker>(image, codeCount, path, masksOf)) {
    checker_->tables();
}

ProgramImageCheck::~ProgramImageCheck() = default;

void ProgramImageCheck::instruction(const InstructionImage& ins) { checker_->instruction(ins); }

void ProgramImageCheck::finish() { checker_->finish(); }

const ProgramImageCheck::KnownMnemonic& ProgramImageCheck::mnemonic(std::string_view mnemonic) {
    return checker_->knownMnemonic(mnemonic);
}

void ProgramImageCheck::instruction(const KnownMnemonic& known, const OperandList& operands) {
    checker_->instruction(known, operands);
}

void checkProgramImage(const ProgramImage& image, const char* path, const OperandMaskLookup& masksOf) {
    ProgramImageCheck check(image, static_cast<int32_t>(image.code.size()), path, masksOf);
    for (const InstructionImage& ins : image.code) check.instruction(ins);
    check.finish();
}

} // namespace GADRY_SCRIPT
