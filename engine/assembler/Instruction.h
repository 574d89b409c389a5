// Instruction classes and the process-wide instruction registry.
//
// Every mnemonic is a class derived from Instruction, every directive a class
// derived from AsmCommand (assembler/Directives.h). One prototype of each is
// registered by name in the InstructionRegistry, directives first.
//
// Life of an instruction object:
//   1. InstructionRegistry::createInstruction(name) (or find + clone) makes a
//      fresh object: name and operand masks set, no operand records.
//   2. The records are filled: by parse(assembler), the shared operand-list
//      parser (assembler/OperandParser.h), or by the program-file loader with
//      appendOperand(record).
//   3. prepare() turns the records into precomputed operand accessors
//      (access(i)), checking them against the masks. The assembler calls it
//      after parse; RuntimeState::bindCode calls it for any object not yet
//      prepared. After changing records, call prepare() again.
//   4. bind(state) resolves names against the state's complete tables (Call:
//      the FunctionInfo). RuntimeState::bindCode calls it once, before the
//      first run. Tables that can still change afterwards (host functions)
//      are resolved lazily by the instruction itself (CallHost: boundTarget
//      with boundVersion against RuntimeState::hostFunctionsVersion).
//   5. execute(state) runs it; the run loop raises ip afterwards.
// The runtime state owns the objects of its code; the registry owns the
// prototypes.
#pragma once

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ObjectPool.h"
#include "runtime/Value.h"

namespace GADRY_SCRIPT {

class Assembler;     // assembler/Assembler.h
class RuntimeState;  // runtime/RuntimeState.h
struct FunctionInfo;

// Operand masks (sets of ValueKind bits accepted at a position).
struct OperandMask {
    static constexpr uint32_t Place = 2152;         // DataChunk, Var, Array, RetVal
    static constexpr uint32_t PlaceInt = 2153;
    static constexpr uint32_t PlaceNumber = 2155;
    static constexpr uint32_t PlaceIntString = 2157;
    static constexpr uint32_t PlaceLiteral = 2159;
    static constexpr uint32_t PushSource = 2175;
    static constexpr uint32_t ReturnSource = 2151;  // no DataChunk
    static constexpr uint32_t ExpSource = 43;       // Int, Float, DataChunk, Var
    static constexpr uint32_t Label = 256;
    static constexpr uint32_t Name = 512;
    static constexpr uint32_t Int = 1;
};

// Keeps a copy of text for the life of the process (equal texts share one
// copy); the command names and mask lists of the commands live there.
const std::string& keptName(std::string_view text);

class OperandMaskList;

// The word of a command and, for an instruction, its operand masks (null
// for a directive); both kept for the life of the process. Every object of
// a command points at one, so that an object carries a single pointer for
// them.
struct CommandWord {
    const std::string* name;
    const OperandMaskList* masks;
};

class AsmCommand {
public:
    explicit AsmCommand(std::string name);
    virtual ~AsmCommand() = default;
    AsmCommand(const AsmCommand&) = delete;
    AsmCommand& operator=(const AsmCommand&) = delete;

    // A copy of the mnemonic or directive word.
    virtual std::string name() const { return *word_->name; }
    const std::string& nameRef() const { return *word_->name; }
    // Directive: reads and handles the rest of the directive. Instruction:
    // reads its operand list.
    virtual void parse(Assembler& assembler) = 0;
    // 0 for an instruction, 1 for a directive.
    virtual int commandKind() const = 0;
    // Instruction: a new object of the same class (masks and name, no
    // operands). Directive: null.
    virtual std::unique_ptr<AsmCommand> clone() const = 0;

protected:
    // word must live as long as the process (a static, or kept).
    explicit AsmCommand(const CommandWord* word) : word_(word) {}
    // Shared by every object of the command.
    const CommandWord* word_;
};

// ---- precomputed operand access -------------------------------------------

enum class OperandForm : uint8_t {
    Literal,       // Int, Float, String or UserData item (literal)
    RetVal,        // the RetVal register
    Variable,      // a variable or an array element on the stack (var)
    ChunkElement,  // DataChunk(handle)[element]
    Label,         // jump target in literal.intValue
    Name,          // function name in literal.text
};

// A stack variable, possibly an array element. Trivial, so that it can
// share storage with the other fields of an operand accessor.
struct VarPlace {
    union {
        // Index from a variable: the base offset, < 0 local (from
        // framePointer), >= 0 global.
        int32_t offset;
        // Otherwise (a scalar or a constant index): the cell's stack index
        // (global) or its distance from framePointer (local), computed by
        // prepare(); OutOfReach when that lies beyond 32 bits (no stack cell
        // is there either way).
        int32_t cell;
    };
    int32_t indexOffset;  // offset of the scalar that holds the index (indexFromVar)
    bool indexFromVar;
    bool local;           // the base offset < 0
    static constexpr int32_t OutOfReach = INT32_MIN;
};

enum class HandleForm : uint8_t { Number, CurDataIndex, Variable };
enum class ElementForm : uint8_t { Number, Variable };

// What the run loop reads of one operand. The fields a form does not use
// share storage with the ones it uses: only those of the form (and handle
// and element forms) are meaningful. A literal (a whole item) and the
// places of a variable or a chunk element are never wanted together, so
// they share one block.
struct OperandAccess {
    OperandForm form = OperandForm::Literal;
    HandleForm handle = HandleForm::Number;
    ElementForm element = ElementForm::Number;
    // Reference-map scope of a destination: a chunk element or a variable
    // with offset below 7 (locals, parameters, the temporaries).
    bool local = false;
    union {
        Value literal = Value();  // Literal, Label and Name forms (the record's kind and payload)
        struct {
            union {
                VarPlace var;         // Variable form, or the handle variable of a chunk element
                int32_t chunkNumber;  // HandleForm::Number
            };
            union {
                int32_t elementIndex;  // ElementForm::Number (-1: the whole chunk)
                VarPlace elementVar;   // ElementForm::Variable
            };
        };
    };
};
static_assert(sizeof(OperandAccess) == 8 + sizeof(Value), "the places fit in the literal's block");

// The operand masks of an instruction: one list per mnemonic, shared by
// every object of it (kept for the life of the process).
class OperandMaskList {
public:
    static constexpr size_t Capacity = 10;
    using value_type = uint32_t;
    using const_iterator = const uint32_t*;
    using iterator = const uint32_t*;

    OperandMaskList() = default;
    OperandMaskList(std::initializer_list<uint32_t> masks);

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint32_t operator[](size_t i) const { return items_[i]; }
    const uint32_t* begin() const { return items_; }
    const uint32_t* end() const { return items_ + size_; }

    friend bool operator==(const OperandMaskList& a, const std::vector<uint32_t>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    friend bool operator==(const std::vector<uint32_t>& b, const OperandMaskList& a) { return a == b; }

private:
    uint32_t items_[Capacity] = {};
    uint8_t size_ = 0;
};

// The name and operand masks every object of one mnemonic class shares.
struct InstructionShape {
    InstructionShape(const char* name, std::initializer_list<uint32_t> masks)
        : name(name), masks(masks), word{&this->name, &this->masks} {}
    InstructionShape(const InstructionShape&) = delete;
    InstructionShape& operator=(const InstructionShape&) = delete;
    std::string name;
    OperandMaskList masks;
    CommandWord word;  // points at the two above
};

// Where an object keeps its operand accessors and its first operand
// records: arrays of the derived class (InstructionOf), sized by the number
// of operands of its mnemonic, right after the base part of the object
// (the base finds them there; the addresses given are checked against it).
struct OperandSlots {
    OperandAccess* access;
    uint8_t accessCount;
    Value* records;
    uint8_t recordCount;
};

class Instruction : public AsmCommand {
protected:
    // The slots are arrays of the derived object (not yet constructed while
    // this runs; only their addresses are kept).
    Instruction(std::string name, std::initializer_list<uint32_t> masks, const OperandSlots& slots);
    // An object of the mnemonic described by shape, which must live as long
    // as the process (a static of the class).
    Instruction(const InstructionShape& shape, const OperandSlots& slots)
        : AsmCommand(&shape.word), inlineCount_(slots.recordCount), recordsAt_(recordsOffset(slots.accessCount)) {
        checkSlots(slots);
    }

public:

    // Instruction objects come from the object pool (runtime/ObjectPool.h: a program has tens
    // of thousands of them, made and freed together); the lists' storage
    // goes back to the heap once the last object is freed.
    static void* operator new(size_t size) {
        if (!PooledObjects || size > ObjectPool::MaxPooled) return ::operator new(size);
        return ObjectPool::allocate(size);
    }
    static void operator delete(void* p, size_t size) noexcept {
        if (p == nullptr) return;
        if (!PooledObjects || size > ObjectPool::MaxPooled) {
            ::operator delete(p);
            return;
        }
        // A pooled object was made, so the pool is there.
        ObjectPool::deallocate(p, size);
    }

    // Kinds of written operand accepted per position; its length is the
    // number of operands (0 to 3).
    const OperandMaskList& operandMasks() const { return *word_->masks; }

    void parse(Assembler& assembler) override;  // parseOperandList
    int commandKind() const override { return 0; }
    std::unique_ptr<AsmCommand> clone() const override { return cloneInstruction(); }
    virtual std::unique_ptr<Instruction> cloneInstruction() const = 0;
    virtual void execute(RuntimeState& state) = 0;
    // Resolves names against the state's tables (see the header comment).
    virtual void bind(RuntimeState& state);

    // ---- operand records (a growable list) ----------------------------------
    int32_t operandCount() const { return count_; }
    Value& operand(int32_t i) { return records()[i]; }
    const Value& operand(int32_t i) const { return records()[i]; }
    // The records in order (valid until the next append or clear).
    struct Records {
        const Value* first;
        const Value* last;
        const Value* begin() const { return first; }
        const Value* end() const { return last; }
        size_t size() const { return static_cast<size_t>(last - first); }
    };
    Records operands() const {
        const Value* r = records();
        return Records{r, r + count_};
    }
    // Appends a record in the default state (kind Null) and returns it.
    Value& appendOperand() {
        if (!spilled_ && count_ < inlineCount_) {
            prepared_ = false;
            Value& v = *new (inlineRecords() + count_++) Value();
            return v;
        }
        return appendSpilledOperand();
    }
    // Appends a record filled from r by the copy rule; a text r carries is
    // copied into the instruction's own storage.
    Value& appendOperand(const Value& r) {
        // A record without text into a free place in the object: no
        // storage to grow and no text to keep.
        if (!spilled_ && count_ < inlineCount_ && r.text == nullptr) {
            prepared_ = false;
            Value& v = *new (inlineRecords() + count_++) Value();
            copyValue(v, r);
            return v;
        }
        return appendOperandKept(r);
    }
    // Appends a Name record.
    Value& appendNameOperand(std::string_view name);
    Value& lastOperand() { return records()[count_ - 1]; }
    // Removes every record (operandCount 0) and marks the object unprepared.
    void clearOperands();
    // Keeps a copy of text for the life of the object; returns its characters.
    const char* keepText(std::string_view text);

    // ---- precomputed access ---------------------------------------------------
    // Builds access(0 .. operandMasks.size()-1) from the records. Records that
    // do not form the operands the masks accept (possible only in a damaged
    // program file) are the fatal error
    // "error: invalid operands of instruction '%s'".
    void prepare();
    bool prepared() const { return prepared_; }
    const OperandAccess& access(int32_t i) const { return inlineAccess()[i]; }

protected:
    // The records: the first inlineCount_ in the object itself, more in
    // the spill (which then holds them all, spilled_ set).
    int32_t count_ = 0;
    uint8_t inlineCount_;
    // Where the records held in the object start, in bytes from its start
    // (after the accessors: recordsOffset of their number).
    uint8_t recordsAt_;
    bool prepared_ = false;
    bool spilled_ = false;
    // What few objects need, out of line: the records past InlineRecords
    // and the kept texts.
    struct Extra {
        std::vector<Value> spill;
        // Kept texts: the first in place (its characters stay where they
        // are, the Extra never moves), later ones each in its own string.
        std::string firstText;
        bool firstTextUsed = false;
        std::vector<std::unique_ptr<std::string>> texts;  // stable characters
        // From the object pool, like the instruction objects.
        static void* operator new(size_t size);
        static void operator delete(void* p, size_t size) noexcept;
    };
    // Frees an Extra (out of line: most objects have none, and their
    // destructors stay small).
    struct ExtraDeleter {
        void operator()(Extra* e) const noexcept;
    };
    std::unique_ptr<Extra, ExtraDeleter> extra_;
    Extra& extra();
    Value& appendOperandKept(const Value& r);
    // appendOperand past the records the object holds in itself.
    Value& appendSpilledOperand();

    // The arrays of the derived class (OperandSlots): the accessors start
    // at the first suitably aligned byte after the base part, the records
    // follow the accessors.
    static constexpr size_t slotsOffset() {
        return (sizeof(Instruction) + alignof(OperandAccess) - 1) / alignof(OperandAccess) * alignof(OperandAccess);
    }
    OperandAccess* inlineAccess() {
        return reinterpret_cast<OperandAccess*>(reinterpret_cast<char*>(this) + slotsOffset());
    }
    const OperandAccess* inlineAccess() const {
        return reinterpret_cast<const OperandAccess*>(reinterpret_cast<const char*>(this) + slotsOffset());
    }
    static constexpr size_t recordsOffset(size_t accessCount) {
        return slotsOffset() + accessCount * sizeof(OperandAccess);
    }
    static_assert(sizeof(OperandAccess) % alignof(Value) == 0, "records follow the accessors");
    Value* inlineRecords() { return reinterpret_cast<Value*>(reinterpret_cast<char*>(this) + recordsAt_); }
    const Value* inlineRecords() const {
        return reinterpret_cast<const Value*>(reinterpret_cast<const char*>(this) + recordsAt_);
    }
    Value* records() { return spilled_ ? extra_->spill.data() : inlineRecords(); }
    const Value* records() const { return spilled_ ? extra_->spill.data() : inlineRecords(); }
    // The fatal error "error: instruction layout" when the derived class
    // does not hold its arrays where the base finds them.
    void checkSlots(const OperandSlots& slots) {
        if (slots.access != inlineAccess() || slots.records != inlineRecords()) slotsMisplaced();
    }
    [[noreturn]] static void slotsMisplaced();
    // Drops what the object cached from its records (called when they
    // change or are built again).
    virtual void forgetBinding() {}
};

// Base of the mnemonic classes: clone() builds a fresh object of Derived.
// Operands is the number of operands of the mnemonic (the default, 3, fits
// any mask list a class is given at run time); the object holds that many
// operand accessors and as many records (at least one) in itself.
template <class Derived, int Operands = 3>
class InstructionOf : public Instruction {
    static_assert(Operands >= 0 && Operands <= 3, "an instruction has at most three operands");
    static constexpr int AccessSlots = Operands > 0 ? Operands : 1;
    static constexpr int RecordSlots = Operands > 0 ? Operands : 1;
    static_assert(recordsOffset(AccessSlots) <= UINT8_MAX, "the records' place fits its field");

public:
    // The base finds the arrays below (constructed after it) by their place
    // in the object, and checks it against their addresses.
    explicit InstructionOf(const InstructionShape& shape)
        : Instruction(shape, OperandSlots{access_, AccessSlots, reinterpret_cast<Value*>(inlineRecords_), RecordSlots}) {}
    InstructionOf(std::string name, std::initializer_list<uint32_t> masks)
        : Instruction(std::move(name), masks,
                      OperandSlots{access_, AccessSlots, reinterpret_cast<Value*>(inlineRecords_), RecordSlots}) {}
    std::unique_ptr<Instruction> cloneInstruction() const override { return std::make_unique<Derived>(); }

protected:
    // Read by the execute operations of Derived at a fixed place in the
    // object.
    OperandAccess access_[AccessSlots];
    // Storage of the held records, written as records are appended (the
    // base reads no more than it holds).
    alignas(Value) unsigned char inlineRecords_[RecordSlots * sizeof(Value)];
};

class InstructionRegistry {
public:
    // Created on first use with every prototype: the directives Func, Var,
    // Param, Lab, NewData, __importdll, __importdllfunction, SetStackSize,
    // then the 29 mnemonics Mov ... Exit.
    static InstructionRegistry& instance();

    // The first entry whose name equals name exactly, or null.
    AsmCommand* find(std::string_view name) const;
    // Appends an entry (not owned, no duplicate check).
    void add(AsmCommand* command);
    // Appends an entry the registry keeps alive.
    void adopt(std::unique_ptr<AsmCommand> command);
    // A fresh clone of the instruction prototype of that name; null when
    // there is none (or the name is a directive).
    std::unique_ptr<Instruction> createInstruction(std::string_view name) const;
    const std::vector<AsmCommand*>& entries() const { return entries_; }
    // Whether the registry holds just the entries it was created with.
    bool onlyBuiltIn() const { return entries_.size() == builtIn_; }

private:
    InstructionRegistry();
    std::vector<AsmCommand*> entries_;
    // The first entry of each name, open addressing (a power of two of
    // slots, at most half of them used; null is a free slot).
    std::vector<AsmCommand*> slots_ = std::vector<AsmCommand*>(128, nullptr);
    void index(AsmCommand* command);
    size_t builtIn_ = 0;
    std::vector<std::unique_ptr<AsmCommand>> owned_;
};

} // namespace GADRY_SCRIPT
