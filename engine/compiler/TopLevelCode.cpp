#include "compiler/TopLevelCode.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/CodeLine.h"
#include "compiler/CompileContext.h"

namespace GADRY_SCRIPT {

namespace {

// Directives may stand outside functions; only instructions and labels move.
bool isDirective(std::string_view kind) {
    using namespace std::string_view_literals;
    static constexpr std::string_view directives[] = {"Func"sv,        "Var"sv,        "Param"sv,
                                                      "Lab"sv,         "NewData"sv,    "__importdll"sv,
                                                      "__importdllfunction"sv,         "SetStackSize"sv};
    const std::string_view k(kind);
    for (std::string_view d : directives)
        if (k.size() >= d.size() && k[0] == d[0] && k.compare(0, d.size(), d) == 0 &&
            (k.size() == d.size() || k[d.size()] == '['))
            return true;
    return false;
}

} // namespace

void placeTopLevelCode(CompileContext& ctx) {
    // No instruction or label was made outside a function body: nothing
    // to move.
    if (!ctx.outsideCodeMade) return;
    const auto& lines = ctx.codeLines.lines();

    // The ranges of line numbers the functions occupy.
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<FunctionHeaderLine*> headers;
    // Function headers and variable lines never move.
    for (const auto& line : lines) {
        if (line->form() == CodeLineForm::FunctionHeader) {
            auto* header = static_cast<FunctionHeaderLine*>(line.get());
            ranges.emplace_back(header->line, header->endLine);
            headers.push_back(header);
        }
    }
    std::sort(ranges.begin(), ranges.end());
    // The last range that starts at or before a number; lines in list order
    // mostly fall in the same range as the line before them, so the last
    // answer is tried first.
    size_t lastRange = SIZE_MAX;
    auto insideFunction = [&](int32_t number) {
        if (lastRange != SIZE_MAX && ranges[lastRange].first <= number &&
            (lastRange + 1 == ranges.size() || ranges[lastRange + 1].first > number))
            return number <= ranges[lastRange].second;
        auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(number, INT32_MAX));
        if (it == ranges.begin()) return false;
        lastRange = static_cast<size_t>(std::prev(it) - ranges.begin());
        return number <= ranges[lastRange].second;
    };

    // The top-level lines, and every other line with its number.
    std::vector<std::pair<int32_t, CodeLine*>> outside;
    std::vector<std::pair<int32_t, CodeLine*>> kept;
    // Nearly every line lies inside a function: its number is tried first,
    // its kind only for a line outside them all.
    for (const auto& line : lines) {
        const int32_t number = line->line;
        if (insideFunction(number)) continue;
        if (line->form() == CodeLineForm::FunctionHeader || line->form() == CodeLineForm::Var ||
            isDirective(line->kindName()))
            continue;
        outside.emplace_back(number, line.get());
    }
    if (outside.empty()) return;
    for (const auto& line : lines)
        if (line->form() != CodeLineForm::FunctionHeader) kept.emplace_back(line->line, line.get());
    {
        // The moved lines are not kept in place.
        std::vector<CodeLine*> moved;
        for (const auto& entry : outside) moved.push_back(entry.second);
        std::sort(moved.begin(), moved.end());
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const auto& e) { return std::binary_search(moved.begin(), moved.end(), e.second); }),
                   kept.end());
    }
    std::stable_sort(outside.begin(), outside.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    // The init function comes first: the run of Main ends when the code
    // reaches the index just after Main, so no function may follow it.
    // Func, "{", the Mov of the flag, the moved lines, "Ret 0;", "}".
    const int32_t initSize = static_cast<int32_t>(outside.size()) + 5;

    // New numbers: the numbers of the moved lines close up, and three lines
    // (the guard) open after the last header line of every function.
    std::vector<int32_t> removed;
    for (const auto& entry : outside) removed.push_back(entry.first);
    std::vector<int32_t> guardsAfter;
    for (FunctionHeaderLine* header : headers)
        guardsAfter.push_back(header->line + 1 + static_cast<int32_t>(header->paramCount()));
    std::sort(guardsAfter.begin(), guardsAfter.end());
    auto renumber = [&](int32_t old) {
        int32_t before = static_cast<int32_t>(std::lower_bound(removed.begin(), removed.end(), old) - removed.begin());
        int32_t guards =
            static_cast<int32_t>(std::lower_bound(guardsAfter.begin(), guardsAfter.end(), old) - guardsAfter.begin());
        return initSize + old - before + 3 * guards;
    };
    struct HeaderNumbers {
        FunctionHeaderLine* header;
        int32_t line, endLine, guardAt;
    };
    std::vector<HeaderNumbers> headerNumbers;
    for (FunctionHeaderLine* header : headers) {
        int32_t last = header->line + 1 + static_cast<int32_t>(header->paramCount());
        headerNumbers.push_back({header, renumber(header->line), renumber(header->endLine), renumber(last) + 1});
    }
    const int32_t end = renumber(ctx.nextLine);
    for (auto& [old, line] : kept) line->line = renumber(old);
    for (const HeaderNumbers& h : headerNumbers) {
        h.header->line = h.line;
        h.header->endLine = h.endLine;
    }

    const bool insertMode = ctx.insertMode;
    ctx.insertMode = false;
    const Operand done = Operand::ofVar(GlobalInitDoneVar);

    // Every function begins with
    //     Jg __globalInitDone,0,L;  Call __globalInit;  Lab: L
    for (const HeaderNumbers& h : headerNumbers) {
        const std::string skip = newLabelName();
        InstructionLine* test = newInstructionLine(ctx);
        test->setMnemonic("Jg");
        test->addOperand(done);
        test->addOperand(OperandRef::integer(0));
        test->addOperand(OperandRef::label(skip));
        test->line = h.guardAt;
        InstructionLine* call = newInstructionLine(ctx);
        call->setMnemonic("Call");
        call->addOperand(OperandRef::name(GlobalInitFunction));
        call->line = h.guardAt + 1;
        LabelLine* label = newLabelLine(ctx);
        label->setLabelName(skip);
        label->line = h.guardAt + 2;
    }

    // Func __globalInit { Mov __globalInitDone,1; <top-level code> Ret 0; }
    FunctionHeaderLine* init = newFunctionHeaderLine(ctx);
    init->setFunctionName(GlobalInitFunction);
    init->line = 0;
    ctx.nextLine = 2;
    emitInstruction(ctx, "Mov", {done, OperandRef::integer(1)});
    for (auto& entry : outside) entry.second->line = ctx.nextLine++;
    emitInstruction(ctx, "Ret", {OperandRef::integer(0)});
    init->endLine = ctx.nextLine++;
    ctx.nextLine = end;

    ctx.insertMode = insertMode;
    ScriptCompiler::instance().pendingGlobals.push_back(GlobalInitDoneVar);
}

} // namespace GADRY_SCRIPT
