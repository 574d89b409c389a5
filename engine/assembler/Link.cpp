#include "assembler/Link.h"

#include <string_view>
#include <utility>

#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "runtime/DllFunction.h"
#include "runtime/Fatal.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

namespace {

constexpr int32_t MaxInstructions = 40000;

// Every index an instruction will use that the tables fix is inside its
// table; a function left open (assembling ended before its '}') has no end.
void checkProgram(const Assembler& a) {
    if (a.inFunction) fatalError("error: function '%s' has no '}'", a.currentFunction.c_str());
    const int32_t codeCount = static_cast<int32_t>(a.code.size());
    if (codeCount > MaxInstructions) fatalError("error: program has more than %d instructions", MaxInstructions);
    for (size_t k = 0; k < a.newData.size(); ++k)
        if (!a.newData[k]) fatalError("error: data chunk %d not declared", static_cast<int>(k));
    for (const auto& [name, f] : a.functions)
        if (f->entry < 0 || f->entry > f->end || f->end > codeCount)
            fatalError("error: function '%s' lies outside the program", name.c_str());
    // A jump may go to any instruction, and to the end of Main, where a run
    // ends.
    auto main = a.functions.find("Main");
    const int32_t mainEnd = main != a.functions.end() ? main->second->end : -1;
    // (The intake saw to it that none fails.)
    if (a.operandsInRangeFor == codeCount && a.operandsInRangeChunks == a.newData.size()) return;
    const int32_t strings = static_cast<int32_t>(a.strings.size());
    const int32_t chunks = static_cast<int32_t>(a.newData.size());
    for (int32_t i = 0; i < codeCount; ++i) {
        const Instruction& ins = *a.code[static_cast<size_t>(i)];
        // Most records are of none of the kinds checked.
        constexpr uint32_t Checked = ValueKind::Label | ValueKind::String | ValueKind::Int;
        for (const Value& v : ins.operands()) {
            if ((v.kind & ~Checked) != 0) continue;
            if (v.kind == ValueKind::Label && !(v.intValue >= 0 && v.intValue < codeCount) && v.intValue != mainEnd)
                fatalError("error: jump target %d of instruction %d is outside the program", v.intValue, i);
            if (v.kind == ValueKind::String && !(v.stringIndex >= 0 && v.stringIndex < strings))
                fatalError("error: string index %d of instruction %d is outside the string table", v.stringIndex, i);
            if (v.kind == ValueKind::Int && !(v.intValue >= 0 && v.intValue < chunks) &&
                std::string_view(ins.nameRef()) == std::string_view("New"))
                fatalError("error: data chunk %d not declared", v.intValue);
        }
    }
}

} // namespace

namespace {

void linkTables(Assembler& assembler, RuntimeState& state, bool handOver) {
    if (assembler.codeHandedOver) fatalError("error: program already linked");
    assembler.assemble();
    checkProgram(assembler);

    state.globalCount = assembler.globalCount;
    state.stackSize = assembler.stackSize;
    if (handOver) {
        state.functions = std::move(assembler.functions);
        state.dllNames = std::move(assembler.dllNames);
        state.dllFunctions = std::move(assembler.dllFunctions);
    } else {
        state.functions = assembler.functions;
        state.dllNames = assembler.dllNames;
        state.dllFunctions = assembler.dllFunctions;
    }
    for (size_t k = 0; k < assembler.newData.size(); ++k)
        state.chunks.place(static_cast<int32_t>(k), assembler.newData[k]->cloneRecord());
    if (handOver) state.variables = std::move(assembler.variables);
    else state.variables = assembler.variables;
    // From here the state owns the instruction objects.
    assembler.codeHandedOver = true;
    state.code.reserve(state.code.size() + assembler.code.size());
    for (Instruction* instruction : assembler.code) state.code.emplace_back(instruction);
    state.codeBound = false;
    state.strings.assign(assembler.strings);
    state.makeStack();
    state.bindCode();
}

} // namespace

void link(Assembler& assembler, RuntimeState& state) { linkTables(assembler, state, false); }

void linkAndHandOver(Assembler& assembler, RuntimeState& state) { linkTables(assembler, state, true); }

void linkText(const char* text, RuntimeState& state) {
    Assembler assembler;
    std::string_view rest(text ? text : "");
    int line = 0;
    for (;;) {
        size_t end = rest.find('\n');
        // The piece after the last '\n' is stored too: "a\nb\n" gives lines "a", "b" and an empty
        // third one. A null text gives one empty line.
        assembler.appendToLine(line++, rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    link(assembler, state);
}

} // namespace GADRY_SCRIPT
