/*
 * Turns the operand records of an instruction into checked accessors that can be read without
 * decoding the records again, and looks up commands by name to clone new instruction objects.
 * Records are appended first, in the object itself and then in a spill vector; prepare() walks
 * them once with an AccessBuilder and stops the program on a mismatch with the masks. Names, mask
 * lists and command words sit in process-wide tables that hand out stable addresses, so objects
 * can share them by pointer. The registry fills itself when first used and probes a small hash
 * table to find a prototype.
 */
#include "assembler/Instruction.h"

#include <algorithm>
#include <map>
#include <new>
#include <unordered_map>

#include "assembler/Directives.h"
#include "assembler/Instructions.h"
#include "assembler/OperandParser.h"
#include "runtime/Fatal.h"
#include "runtime/ObjectPool.h"

namespace GADRY_SCRIPT {

OperandMaskList::OperandMaskList(std::initializer_list<uint32_t> masks) {
    // Must come before the copy: items_ has a fixed ten places, and an eleventh mask would be
    // written past its end.
    if (masks.size() > Capacity) fatalError("error: too many operand masks");
    for (uint32_t m : masks) items_[size_++] = m;
}

// ---- storage of instruction objects -------------------------------------------

void* Instruction::Extra::operator new(size_t size) { return Instruction::operator new(size); }

// The size has to be passed on, because the shared operator picks pool or heap by it and must
// choose as operator new did.
void Instruction::Extra::operator delete(void* p, size_t size) noexcept { Instruction::operator delete(p, size); }

namespace {
// A text kept for the life of the process, with the word of a directive
// of that name.
struct KeptText {
    // directiveWord holds the address of the text member beside it, so a KeptText must stay where
    // it was built; the table therefore holds it through a pointer. The null mask list is what a
    // directive's word carries.
    explicit KeptText(std::string_view t) : text(t), directiveWord{&text, nullptr} {}
    std::string text;
    CommandWord directiveWord;
};

KeptText& keptText(std::string_view text) {
    // Never destroyed: prototypes and objects may outlive static destruction.
    static auto* kept = new std::unordered_map<std::string_view, std::unique_ptr<KeptText>>();
    auto found = kept->find(text);
    if (found != kept->end()) return *found->second;
    auto copy = std::make_unique<KeptText>(text);
    KeptText& result = *copy;
    // The key views the kept copy, not the caller's characters, which may be gone after this call.
    // The copy stays at its heap address when the map rehashes, so key and returned reference
    // remain valid.
    kept->emplace(std::string_view(result.text), std::move(copy));
    return result;
}
} // namespace

const std::string& keptName(std::string_view text) { return keptText(text).text; }

namespace {
// The word of an instruction's name and mask list kept for the life of
// the process (one per pair; instructions named at run time only).
const CommandWord& keptWord(const std::string& name, const OperandMaskList* masks) {
    // Keyed by addresses, not contents. This finds an existing pair only because keptName and
    // keptMasks return the same address for equal contents.
    static auto* kept = new std::map<std::pair<const void*, const void*>, std::unique_ptr<CommandWord>>();
    std::unique_ptr<CommandWord>& w = (*kept)[{&name, masks}];
    if (!w) w.reset(new CommandWord{&name, masks});
    return *w;
}

// A mask list kept for the life of the process (equal lists share one).
const OperandMaskList& keptMasks(std::initializer_list<uint32_t> masks) {
    static auto* kept = new std::vector<std::unique_ptr<OperandMaskList>>();
    const OperandMaskList list(masks);
    // Compares in order and by length, so {1, 256} and {256, 1} are kept as two lists.
    for (const auto& k : *kept)
        if (std::equal(k->begin(), k->end(), list.begin(), list.end())) return *k;
    kept->push_back(std::make_unique<OperandMaskList>(list));
    return *kept->back();
}
} // namespace

AsmCommand::AsmCommand(std::string name) : word_(&keptText(name).directiveWord) {}

Instruction::Instruction(std::string name, std::initializer_list<uint32_t> masks, const OperandSlots& slots)
    : AsmCommand(&keptWord(keptName(name), &keptMasks(masks))),
      inlineCount_(slots.recordCount),
      recordsAt_(recordsOffset(slots.accessCount)) {
    // Runs last because it compares the derived arrays' addresses with the places computed from
    // recordsAt_, which has to be set by then.
    checkSlots(slots);
}

void Instruction::slotsMisplaced() { fatalError("error: instruction layout"); }

// Made on first need, by a spilled record or a kept text. Code that reads extra_ directly has to
// know that one of these has happened.
Instruction::Extra& Instruction::extra() {
    if (!extra_) extra_.reset(new Extra());
    return *extra_;
}

void Instruction::ExtraDeleter::operator()(Extra* e) const noexcept { delete e; }

// The records must be complete before prepare() runs, since it rejects missing and surplus ones
// alike.
void Instruction::parse(Assembler& assembler) {
    parseOperandList(assembler, *this);
    prepare();
}

void Instruction::bind(RuntimeState&) {}

Value& Instruction::appendSpilledOperand() {
    prepared_ = false;
    // On the first overflow the held records move to the vector, so that records() can still
    // return one contiguous array. With three places in the object, the fourth append copies three
    // records, adds one and leaves count_ at 4.
    if (!spilled_) {
        const Value* held = inlineRecords();
        extra().spill.assign(held, held + count_);
        spilled_ = true;
    }
    // extra_ is never null here: spilled_ is set only after extra() has made it.
    std::vector<Value>& spill = extra_->spill;
    spill.emplace_back();
    ++count_;
    return spill.back();
}

Value& Instruction::appendOperandKept(const Value& r) {
    Value& v = appendOperand();
    copyValue(v, r);
    // Replaces the caller's text pointer with the instruction's own copy. v stays valid meanwhile,
    // as keepText touches the kept texts and not the records.
    if (v.text != nullptr) v.text = keepText(v.text);
    return v;
}

Value& Instruction::appendNameOperand(std::string_view name) {
    Value& v = appendOperand();
    v.kind = ValueKind::Name;
    v.text = keepText(name);
    return v;
}

// Releases the kept texts along with the records, so pointers obtained from keepText must not be
// used after this. The Extra itself stays for reuse, and clearing spilled_ sends the next records
// back into the object.
void Instruction::clearOperands() {
    count_ = 0;
    if (extra_) {
        extra_->spill.clear();
        extra_->texts.clear();
        extra_->firstText.clear();
        extra_->firstTextUsed = false;
    }
    spilled_ = false;
    prepared_ = false;
    forgetBinding();
}

const char* Instruction::keepText(std::string_view text) {
    Extra& e = extra();
    // A flag is needed rather than a test for an empty string, because an empty text may be the
    // first one kept; assigning again would overwrite characters already handed out.
    if (!e.firstTextUsed) {
        e.firstText.assign(text.data(), text.size());
        e.firstTextUsed = true;
        return e.firstText.c_str();
    }
    // Each later text has its own heap string, so growth of the vector does not move characters
    // that records point at.
    e.texts.push_back(std::make_unique<std::string>(text));
    return e.texts.back()->c_str();
}

namespace {

[[noreturn]] void invalidOperands(const Instruction& i) {
    fatalError("error: invalid operands of instruction '%s'", i.nameRef().c_str());
}

// The cell of a variable at offset with a constant index (see VarPlace).
int32_t constantCell(int32_t offset, int32_t index) {
    // Local arrays extend downwards and global ones upwards: offset -5 with index 2 gives -7,
    // offset 10 with index 2 gives 12. The sum is taken in 64 bits, so that -2147483648 with index
    // 1 yields OutOfReach instead of overflowing.
    const int64_t c = offset < 0 ? int64_t{offset} - index : int64_t{offset} + index;
    return c < INT32_MIN || c > INT32_MAX ? VarPlace::OutOfReach : static_cast<int32_t>(c);
}

// A scalar variable at offset.
VarPlace scalarPlace(int32_t offset) {
    VarPlace p;
    p.cell = offset;
    p.indexOffset = 0;
    p.indexFromVar = false;
    p.local = offset < 0;
    return p;
}

// Reads the records of one written operand from position pos.
class AccessBuilder {
public:
    // Holds a pointer to the instruction's records, so none may be appended or cleared while the
    // builder is in use.
    AccessBuilder(const Instruction& ins) : ins_(ins), records_(ins.operands().begin()), n_(ins.operandCount()) {}

    bool atEnd() const { return pos_ >= n_; }
    int32_t position() const { return pos_; }

    // Fills a (reset first) from the records of the next written operand;
    // returns the kind bit the operand's mask is checked against.
    uint32_t next(OperandAccess& a) {
        a = OperandAccess();
        const Value& r = take();
        if (r.kind == ValueKind::Var) {
            // The most common operand, ahead of the other kinds.
            a.form = OperandForm::Variable;
            a.var = scalarPlace(r.offset);
            // Wider than var.local: offset 3 is a global place, yet it counts as local for the
            // reference-map scope.
            a.local = r.offset < 7;
            return ValueKind::Var;
        }
        // Cases match whole combinations of bits, so Array with Var is distinct from plain Var,
        // and a combination not listed here is fatal.
        switch (r.kind) {
        case ValueKind::Int:
        case ValueKind::Float:
        case ValueKind::String:
            a.form = OperandForm::Literal;
            copyLiteral(a, r);
            return r.kind;
        case ValueKind::UserData:
            a.form = OperandForm::Literal;
            copyLiteral(a, r);
            a.literal.chunkIndex = r.chunkIndex;
            // Written as DataChunk(UserData)[n].
            return ValueKind::DataChunk;
        // Takes at least two records: the array's base and its index. Base 10 with constant index
        // 2 becomes cell 12.
        case ValueKind::Array | ValueKind::Var: {
            const Value& index = take();
            // The DataChunk bit is removed for the place calculation only; the test below still
            // needs it to tell a plain array element from one used as a chunk handle.
            a.var = indexedPlace(r.offset, index, index.kind & ~ValueKind::DataChunk);
            if (index.kind & ValueKind::DataChunk) {
                // The array element holds the chunk handle.
                a.form = OperandForm::ChunkElement;
                a.handle = HandleForm::Variable;
                return readElement(a);
            }
            a.form = OperandForm::Variable;
            a.local = r.offset < 7;
            return ValueKind::Array;
        }
        case ValueKind::DataChunk | ValueKind::Int:
            a.form = OperandForm::ChunkElement;
            a.handle = HandleForm::Number;
            a.chunkNumber = r.intValue;
            return readElement(a);
        case ValueKind::DataChunk | ValueKind::Var:
            a.form = OperandForm::ChunkElement;
            a.handle = HandleForm::Variable;
            a.var = scalarPlace(r.offset);
            return readElement(a);
        case ValueKind::DataChunk | ValueKind::CurDataIndex:
            a.form = OperandForm::ChunkElement;
            a.handle = HandleForm::CurDataIndex;
            return readElement(a);
        case ValueKind::Label:
            a.form = OperandForm::Label;
            copyLiteral(a, r);
            return ValueKind::Label;
        case ValueKind::Name:
            a.form = OperandForm::Name;
            a.literal.kind = ValueKind::Name;
            // Readers of a Name accessor get an empty string instead of a null pointer.
            a.literal.text = r.text != nullptr ? r.text : "";
            return ValueKind::Name;
        case ValueKind::RetVal:
            a.form = OperandForm::RetVal;
            return ValueKind::RetVal;
        default:
            invalidOperands(ins_);
        }
    }

private:
    const Instruction& ins_;
    const Value* records_;
    int32_t n_;
    int32_t pos_ = 0;

    const Value& take() {
        // Stops a record list that ends in the middle of an operand, such as an array without its
        // index, before reading past the last record.
        if (pos_ >= n_) invalidOperands(ins_);
        return records_[pos_++];
    }

    static void copyLiteral(OperandAccess& a, const Value& r) {
        a.literal = Value();
        copyValue(a.literal, r);
    }

    // The element of the array at offset that the index record gives (its
    // kind without the DataChunk bit given as kind).
    VarPlace indexedPlace(int32_t offset, const Value& index, uint32_t kind) {
        VarPlace p = scalarPlace(offset);
        if (kind == ValueKind::Index) {
            p.cell = constantCell(offset, index.intValue);
        } else if (kind == (ValueKind::Index | ValueKind::Var)) {
            // The base offset is stored unadjusted, since the index value is known only when the
            // instruction runs; indexOffset says where to fetch it.
            p.offset = offset;
            p.indexFromVar = true;
            p.indexOffset = index.offset;
        } else {
            invalidOperands(ins_);
        }
        return p;
    }

    // Reads the part in brackets after a chunk handle: one record for a number or scalar, two for
    // an array element.
    uint32_t readElement(OperandAccess& a) {
        a.local = true;
        const Value& e = take();
        switch (e.kind) {
        case ValueKind::Int:
            a.element = ElementForm::Number;
            a.elementIndex = e.intValue;
            break;
        case ValueKind::Var:
            a.element = ElementForm::Variable;
            a.elementVar = scalarPlace(e.offset);
            break;
        case ValueKind::Array | ValueKind::Var: {
            a.element = ElementForm::Variable;
            const Value& index = take();
            // The index kind is passed with its bits intact, so one carrying DataChunk is
            // rejected: an element index cannot itself be a chunk element.
            a.elementVar = indexedPlace(e.offset, index, index.kind);
            break;
        }
        default:
            invalidOperands(ins_);
        }
        return ValueKind::DataChunk;
    }
};

} // namespace

void Instruction::prepare() {
    const OperandMaskList& masks = operandMasks();
    const size_t n = masks.size();
    // Compares the end of n accessors with the start of the records. Without it, two masks on an
    // object with a single accessor would make the loop overwrite its first record.
    if (recordsOffset(n) > recordsAt_) invalidOperands(*this);  // more operands than accessors
    AccessBuilder builder(*this);
    OperandAccess* access = inlineAccess();
    // Each written operand must share a bit with the mask at its position. An Int literal returns
    // 1: against Place, 2152, the result is 0 and fatal, while PlaceInt, 2153, accepts it.
    for (size_t i = 0; i < n; ++i)
        if ((builder.next(access[i]) & masks[i]) == 0) invalidOperands(*this);
    if (!builder.atEnd()) invalidOperands(*this);
    // Reached only when every operand passed and no record was left over. Anything cached from
    // earlier records is dropped next, as it may no longer match.
    prepared_ = true;
    forgetBinding();
}

// ---- registry -----------------------------------------------------------------

InstructionRegistry& InstructionRegistry::instance() {
    static InstructionRegistry registry;
    return registry;
}

InstructionRegistry::InstructionRegistry() {
    adopt(std::make_unique<FuncDirective>());
    adopt(std::make_unique<VarDirective>());
    adopt(std::make_unique<ParamDirective>());
    adopt(std::make_unique<LabDirective>());
    adopt(std::make_unique<NewDataDirective>());
    adopt(std::make_unique<ImportDllDirective>());
    adopt(std::make_unique<ImportDllFunctionDirective>());
    adopt(std::make_unique<SetStackSizeDirective>());

    adopt(std::make_unique<MovInstruction>());
    adopt(std::make_unique<AddInstruction>());
    adopt(std::make_unique<SubInstruction>());
    adopt(std::make_unique<MulInstruction>());
    adopt(std::make_unique<DivInstruction>());
    adopt(std::make_unique<ModInstruction>());
    adopt(std::make_unique<ExpInstruction>());
    adopt(std::make_unique<NegInstruction>());
    adopt(std::make_unique<NotInstruction>());
    adopt(std::make_unique<IncInstruction>());
    adopt(std::make_unique<DecInstruction>());
    adopt(std::make_unique<SetCharInstruction>());
    adopt(std::make_unique<PushCharInstruction>());
    adopt(std::make_unique<JmpInstruction>());
    adopt(std::make_unique<JeInstruction>());
    adopt(std::make_unique<JneInstruction>());
    adopt(std::make_unique<JgInstruction>());
    adopt(std::make_unique<JlInstruction>());
    adopt(std::make_unique<JgeInstruction>());
    adopt(std::make_unique<JleInstruction>());
    adopt(std::make_unique<PushInstruction>());
    adopt(std::make_unique<PopInstruction>());
    adopt(std::make_unique<CallInstruction>());
    adopt(std::make_unique<CallHostInstruction>());
    adopt(std::make_unique<CallDllInstruction>());
    adopt(std::make_unique<RetInstruction>());
    adopt(std::make_unique<NewInstruction>());
    adopt(std::make_unique<PauseInstruction>());
    adopt(std::make_unique<ExitInstruction>());
    // Taken after the last built-in entry, so that a later add() makes onlyBuiltIn() false.
    builtIn_ = entries_.size();
}

namespace {

// The home slot of a word: its length and its first and last characters
// tell the registered words apart well enough.
size_t registrySlot(std::string_view name, size_t mask) {
    // The mask must be a power of two less one. For "Mov" with 128 slots: 21 + 231 + 118 = 370,
    // and 370 & 127 gives slot 114. The casts keep characters above 127 from counting as negative,
    // and an empty name, which has no first character, goes to slot 0.
    const size_t n = name.size();
    if (n == 0) return 0;
    return (n * 7 + static_cast<unsigned char>(name[0]) * 3 + static_cast<unsigned char>(name[n - 1])) & mask;
}

bool sameWord(const std::string& word, std::string_view name) {
    if (word.size() != name.size()) return false;
    const char* a = word.data();
    const char* b = name.data();
    for (size_t i = 0; i < name.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

} // namespace

AsmCommand* InstructionRegistry::find(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    // Steps to the next slot on a collision and wraps at the end. The search for an unknown name
    // ends only at a free slot, which exists because add() keeps at least half the table free.
    for (size_t s = registrySlot(name, mask);; s = (s + 1) & mask) {
        AsmCommand* c = slots_[s];
        if (c == nullptr || sameWord(c->nameRef(), name)) return c;
    }
}

void InstructionRegistry::index(AsmCommand* command) {
    const std::string& name = command->nameRef();
    const size_t mask = slots_.size() - 1;
    for (size_t s = registrySlot(name, mask);; s = (s + 1) & mask) {
        AsmCommand*& slot = slots_[s];
        if (slot == nullptr) {
            slot = command;
            return;
        }
        if (slot->nameRef() == name) return;  // an earlier entry of the name stays
    }
}

void InstructionRegistry::add(AsmCommand* command) {
    entries_.push_back(command);
    // The 65th entry doubles 128 slots to 256. Home slots depend on the table size, so all entries
    // are indexed again, in order of registration, which keeps the first entry of a repeated name
    // the one that is found.
    if (entries_.size() * 2 > slots_.size()) {
        slots_.assign(slots_.size() * 2, nullptr);
        for (AsmCommand* c : entries_) index(c);
    } else {
        index(command);
    }
}

void InstructionRegistry::adopt(std::unique_ptr<AsmCommand> command) {
    // The raw pointer has to be registered before the move below, which leaves command null.
    add(command.get());
    owned_.push_back(std::move(command));
}

std::unique_ptr<Instruction> InstructionRegistry::createInstruction(std::string_view name) const {
    AsmCommand* c = find(name);
    // The kind test makes the cast below valid, since find() also returns directives, which are
    // not Instruction objects.
    if (c == nullptr || c->commandKind() != 0) return nullptr;
    return static_cast<Instruction*>(c)->cloneInstruction();
}

} // namespace GADRY_SCRIPT
