// Compiled program files between an assembler, a file and a runtime state.
#include <cstdint>
#include <cstring>
#include <memory>

#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "assembler/ProgramFile.h"
#include "runtime/DataChunk.h"
#include "runtime/DllFunction.h"
#include "runtime/EngineRegistry.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

namespace {

void imageOfOperand(const Value& v, OperandImage& o) {
    o.kind = static_cast<int32_t>(outsideKind(v.kind));
    o.intValue = v.intValue;
    o.stringIndex = v.stringIndex;
    o.chunkIndex = v.chunkIndex;
    o.offset = v.offset;
    o.floatValue = v.floatValue;
    if (v.text != nullptr) o.text = v.text;
}

Value valueOfOperand(const OperandImage& o) {
    Value v;
    v.kind = insideKind(static_cast<uint32_t>(o.kind));
    v.intValue = o.intValue;
    v.stringIndex = o.stringIndex;
    v.chunkIndex = o.chunkIndex;
    v.offset = o.offset;
    v.floatValue = o.floatValue;
    // The file writes a record without text as an empty one: such a record
    // (but a name, which is its text) gets none back, as the assembler made
    // it, and is stored without a kept copy.
    const bool noText = o.text.empty() && v.kind != ValueKind::Name;
    v.text = noText ? nullptr : o.text.c_str();  // copied by appendOperand
    return v;
}

bool registeredMasks(const std::string& mnemonic, std::vector<int32_t>& masks) {
    AsmCommand* command = InstructionRegistry::instance().find(mnemonic);
    if (command == nullptr || command->commandKind() != 0) return false;
    const Instruction* instruction = static_cast<const Instruction*>(command);
    masks.assign(instruction->operandMasks().begin(), instruction->operandMasks().end());
    return true;
}

// The registry's prototype of each mnemonic a file uses (a few dozen), with
// what the file check knows of it, in slots by the word's length and end
// characters, so that the registry and the check are asked once per
// mnemonic rather than once per instruction. A word of up to eight bytes is
// kept as one integer of its bytes and compared as one; the mnemonics are
// views into a file's bytes, which have a slack after them, so such a word
// is loaded whole.
class PrototypeMemo {
public:
    struct Known {
        const Instruction* prototype = nullptr;  // null: not a registered instruction
        const ProgramImageCheck::KnownMnemonic* masks = nullptr;
    };

    PrototypeMemo(const InstructionRegistry& registry, ProgramImageCheck& check) : registry_(registry), check_(check) {
        static_assert(ProgramFileBytes::ReadSlack >= sizeof(uint64_t));
        unsigned char bytes[sizeof(uint64_t)] = {};
        for (size_t n = 0; n <= sizeof(uint64_t); ++n) {
            std::memcpy(&masks_[n], bytes, sizeof(uint64_t));  // the first n bytes
            if (n < sizeof(uint64_t)) bytes[n] = 0xff;
        }
    }

    // The instruction prototype named mnemonic, a view into a file's bytes,
    // and the check's masks of it; no prototype when the word is not a
    // registered instruction.
    Known find(std::string_view mnemonic) {
        const size_t n = mnemonic.size();
        if (n == 0) return Known{};
        const size_t s = (n * 7 + static_cast<unsigned char>(mnemonic[0]) * 3 +
                          static_cast<unsigned char>(mnemonic[n - 1])) & (Slots - 1);
        Slot& slot = slots_[s];
        if (n <= sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, mnemonic.data(), sizeof word);
            word &= masks_[n];
            if (slot.known.prototype != nullptr && slot.size == n && slot.word == word) return slot.known;
            const Known known = lookUp(mnemonic);
            if (known.prototype != nullptr) slot = Slot{known, word, n};
            return known;
        }
        if (slot.known.prototype != nullptr && slot.known.prototype->nameRef() == mnemonic) return slot.known;
        const Known known = lookUp(mnemonic);
        if (known.prototype != nullptr) slot = Slot{known, 0, 0};  // compared by name
        return known;
    }

private:
    Known lookUp(std::string_view mnemonic) const {
        const AsmCommand* c = registry_.find(mnemonic);
        if (c == nullptr || c->commandKind() != 0) return Known{};
        return Known{static_cast<const Instruction*>(c), &check_.mnemonic(mnemonic)};
    }

    static constexpr size_t Slots = 64;
    struct Slot {
        Known known;
        uint64_t word = 0;  // a short name's bytes; size is 0 for a long name
        size_t size = 0;
    };
    const InstructionRegistry& registry_;
    ProgramImageCheck& check_;
    uint64_t masks_[sizeof(uint64_t) + 1];
    Slot slots_[Slots];
};

} // namespace

ProgramImage imageOfAssembler(const Assembler& a) {
    ProgramImage p;
    p.stackSize = a.stackSize;
    p.globalCount = a.globalCount;

    p.functions.reserve(a.functions.size());
    for (const auto& [name, f] : a.functions) {
        FunctionRecordImage r;
        r.name = name;
        r.entry = f->entry;
        r.end = f->end;
        r.frameSize = f->frameSize;
        r.frameBase = f->frameBase;
        r.frameTop = f->frameTop;
        r.paramCount = f->paramCount;
        r.localCount = f->localCount;
        p.functions.push_back(std::move(r));
    }

    p.variables.reserve(a.variables.size());
    for (const auto& [key, v] : a.variables) {
        VariableRecordImage r;
        r.key = key;
        r.cells = v->cells;
        r.offset = v->offset;
        r.isLocal = v->isLocal;
        r.initialKind = static_cast<int32_t>(outsideKind(v->initial.kind));
        r.initialInt = v->initial.intValue;
        r.initialFloat = v->initial.floatValue;
        r.initialString = v->initial.stringIndex;
        r.initialChunk = v->initial.chunkIndex;
        r.initialOffset = v->initial.offset;
        r.function = v->function;
        r.initialText = v->initialText;
        p.variables.push_back(std::move(r));
    }

    for (const auto& [name, d] : a.dllFunctions) {
        DllRecordImage r;
        r.name = name;
        r.resultType = d->resultType;
        r.isCdecl = d->isCdecl;
        for (const DllArgument& arg : d->args) r.argumentCodes.push_back(dllArgumentCodeForName(arg.typeName));
        r.returnsPointer = d->returnsPointer;
        r.returnsString = d->returnsString;
        p.dllFunctions.push_back(std::move(r));
    }

    p.dllNames = a.dllNames;
    p.strings = a.strings;

    p.code.reserve(a.code.size());
    for (const Instruction* instruction : a.code) {
        InstructionImage& r = p.code.emplace_back();
        r.mnemonic = instruction->nameRef();
        const Instruction::Records records = instruction->operands();
        r.operands.reserve(records.size());
        for (const Value& v : records) imageOfOperand(v, r.operands.emplace_back());
    }

    p.chunks.reserve(a.newData.size());
    for (std::size_t k = 0; k < a.newData.size(); ++k) {
        ChunkImage r;
        r.index = static_cast<int32_t>(k);
        if (const DataChunk* c = a.newData[k].get()) {
            r.size = static_cast<int32_t>(c->size);
            r.elementBytes = c->elementBytes;
            r.index = c->index;
            r.elementCount = c->elementCount;
            r.declared = c->declared;
            r.allocated = c->allocated;
            r.callsFreeFunction = c->callsFreeFunction;
            r.queued = c->queued;
            r.reusable = c->reusable;
            r.name = c->name;
        } else {
            r.size = static_cast<int32_t>(CellBytes);
        }
        p.chunks.push_back(std::move(r));
    }
    return p;
}

void writeProgramFile(const char* path, const Assembler& assembler) {
    writeProgramImage(path, imageOfAssembler(assembler));
}

RuntimeState* loadProgramFile(const char* path) {
    // The tables of the file, whose texts are moved into the state once
    // everything is checked; the instructions are decoded from the file's
    // bytes one at a time, each checked and made at once, then the chunks
    // that follow them are read and checked. Every fault of a file is the
    // same error, and nothing is run or registered before the last check.
    ProgramFileBytes file;
    ProgramImage p = readProgramTables(path, file);

    // The state is registered only once it is complete.
    auto state = std::make_unique<RuntimeState>();
    {
        ProgramImageCheck check(p, file.codeCount, path, registeredMasks);
        ProgramCodeReader code(file, path);
        OperandList operands;
        PrototypeMemo prototypes(InstructionRegistry::instance(), check);
        state->code.reserve(static_cast<std::size_t>(file.codeCount));
        for (int32_t i = 0; i < file.codeCount; ++i) {
            const std::string_view mnemonic = code.next(operands);
            const PrototypeMemo::Known known = prototypes.find(mnemonic);
            if (known.prototype == nullptr) fatalError("error: bad program file '%s'", path);
            check.instruction(*known.masks, operands);
            std::unique_ptr<Instruction> instruction = known.prototype->cloneInstruction();
            for (const OperandImage& o : operands) instruction->appendOperand(valueOfOperand(o));
            state->code.push_back(std::move(instruction));
        }
        code.finish(p);
        check.finish();
    }
    file.bytes.reset();
    // Prepared once all are checked: records a check let pass but prepare
    // refuses are reported only for a file that is otherwise sound.
    for (const std::unique_ptr<Instruction>& instruction : state->code) instruction->prepare();

    state->stackSize = p.stackSize;
    state->globalCount = p.globalCount;
    state->makeStack();

    state->functions.reserve(p.functions.size());
    for (FunctionRecordImage& r : p.functions) {
        auto f = makeFunctionRecord();
        f->entry = r.entry;
        f->end = r.end;
        f->frameSize = r.frameSize;
        f->frameBase = r.frameBase;
        f->frameTop = r.frameTop;
        f->paramCount = r.paramCount;
        f->localCount = r.localCount;
        // The file lists them in name order: each goes in at the end (a
        // file of another order is put in order once; of a repeated name
        // the last record stays, as an assignment would leave it).
        state->functions.append(std::move(r.name), std::move(f));
    }
    state->functions.settle();

    state->variables.reserve(p.variables.size());
    for (VariableRecordImage& r : p.variables) {
        auto v = makeVarRecord();
        v->cells = r.cells;
        v->offset = r.offset;
        v->isLocal = r.isLocal;
        v->initial.kind = insideKind(static_cast<uint32_t>(r.initialKind));
        v->initial.intValue = r.initialInt;
        v->initial.floatValue = r.initialFloat;
        v->initial.stringIndex = r.initialString;
        v->initial.chunkIndex = r.initialChunk;
        v->initial.offset = r.initialOffset;
        v->function = std::move(r.function);
        // An empty text (the common case) stays the record's own empty one.
        if (!r.initialText.empty()) v->setInitialText(std::move(r.initialText));
        else v->initial.text = v->initialText.c_str();
        state->variables.append(std::move(r.key), std::move(v));  // as the functions
    }
    state->variables.settle();

    DllFunctionTable dllFunctions;
    for (const DllRecordImage& r : p.dllFunctions) {
        auto d = std::make_shared<DllFunction>();
        d->resultType = r.resultType;
        d->isCdecl = r.isCdecl;
        d->returnsPointer = r.returnsPointer;
        d->returnsString = r.returnsString;
        for (uint8_t code : r.argumentCodes) d->addArgument(dllTypeNameForArgumentCode(code));
        dllFunctions.emplace_hint(dllFunctions.end(), r.name, nullptr)->second = std::move(d);
    }

    state->strings.assign(p.strings);

    state->codeBound = false;

    for (std::size_t k = 0; k < p.chunks.size(); ++k) {
        const ChunkImage& r = p.chunks[k];
        auto c = std::make_unique<DataChunk>();
        c->size = static_cast<uint32_t>(r.size);
        c->elementBytes = r.elementBytes;
        c->index = r.index;
        c->elementCount = r.elementCount;
        c->declared = r.declared;
        c->allocated = r.allocated;
        c->callsFreeFunction = r.callsFreeFunction;
        c->queued = r.queued;
        c->reusable = r.reusable;
        c->name = r.name;
        state->chunks.place(static_cast<int32_t>(k), std::move(c));
    }

    // The DLL names are used for binding only; the state's dllNames stay
    // empty, and later runs find the functions in the libraries loaded here.
    loadAndBindDlls(p.dllNames, dllFunctions);
    state->dllFunctions = std::move(dllFunctions);
    state->bindCode();

    return EngineRegistry::instance().registerState(std::move(state));
}

} // namespace GADRY_SCRIPT
