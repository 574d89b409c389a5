#include "compiler/TopLevelCode.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compiler/CodeLine.h"
#include "compiler/CompileContext.h"

namespace GADRY_SCRIPT {

namespace {

// Directives may stand outside functions; only instructions and labels move.
bool isDirective(const std::string& kind) {
    static const char* const directives[] = {"Func",        "Var",        "Param",
                                             "Lab",         "NewData",    "__importdll",
                                             "__importdllfunction",       "SetStackSize"};
    for (const char* d : directives)
        if (kind.rfind(d, 0) == 0 && (kind.size() == std::strlen(d) || kind[std::strlen(d)] == '['))
            return true;
    return false;
}

} // namespace

void placeTopLevelCode(CompileContext& ctx) {
    const auto& lines = ctx.codeLines.lines();

    // The ranges of line numbers the functions occupy.
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<FunctionHeaderLine*> headers;
    for (const auto& line : lines) {
        if (auto* header = dynamic_cast<FunctionHeaderLine*>(line.get())) {
            ranges.emplace_back(header->line, header->endLine);
            headers.push_back(header);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    auto insideFunction = [&](int32_t number) {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(number, INT32_MAX));
        return it != ranges.begin() && number <= std::prev(it)->second;
    };

    // The top-level lines in source order (line number order).
    std::vector<std::pair<int32_t, CodeLine*>> outside;
    for (const auto& line : lines) {
        if (dynamic_cast<FunctionHeaderLine*>(line.get()) || dynamic_cast<VarLine*>(line.get())) continue;
        if (dynamic_cast<InstructionLine*>(line.get()) && isDirective(line->kindName)) continue;
        if (!insideFunction(line->line)) outside.emplace_back(line->line, line.get());
    }
    if (outside.empty()) return;
    std::stable_sort(outside.begin(), outside.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const bool insertMode = ctx.insertMode;
    ctx.insertMode = false;

    // Func __globalInit { Mov __globalInitDone,1; <top-level code> Ret 0; }
    FunctionHeaderLine* init = newFunctionHeaderLine(ctx);
    init->functionName = GlobalInitFunction;
    init->line = ctx.nextLine;
    ctx.nextLine += 2;
    Operand done = Operand::ofVar(GlobalInitDoneVar);
    emitInstruction(ctx, "Mov", {done, Operand::ofInt(1)});
    for (auto& [number, line] : outside) {
        (void)number;
        line->line = ctx.nextLine++;
    }
    emitInstruction(ctx, "Ret", {Operand::ofInt(0)});
    init->endLine = ctx.nextLine++;

    // Every other function begins with
    //     Jg __globalInitDone,0,L;  Call __globalInit;  Lab: L
    // written after its last header line (its "{" or its last "Param").
    for (FunctionHeaderLine* header : headers) {
        const int32_t at = header->line + 1 + static_cast<int32_t>(header->paramNames.size());
        const std::string skip = newLabelName();
        InstructionLine* test = newInstructionLine(ctx);
        test->setMnemonic("Jg");
        test->addOperand(done);
        test->addOperand(Operand::ofInt(0));
        test->addOperand(Operand::ofLabel(skip));
        test->line = at;
        InstructionLine* call = newInstructionLine(ctx);
        call->setMnemonic("Call");
        call->addOperand(Operand::ofName(GlobalInitFunction));
        call->line = at;
        LabelLine* label = newLabelLine(ctx);
        label->labelName = skip;
        label->line = at;
    }

    ctx.insertMode = insertMode;
    ScriptCompiler::instance().pendingGlobals.push_back(GlobalInitDoneVar);
}

} // namespace GADRY_SCRIPT
