// Assembling a large generated program: 20000 lines with thousands of
// forward jumps, each to a label far ahead in the text (the case that a
// scan of the text per reference makes quadratic). Prints the time taken by
// filling the line store, by assembling and linking, and by one run.
//
//   assemble_bench [jumps]     (default 6600 jumps, about 20000 lines)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assembler/Assembler.h"
#include "assembler/Link.h"
#include "gadryScript.h"
#include "runtime/RuntimeState.h"

using namespace GADRY_SCRIPT;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int jumps = argc > 1 ? std::atoi(argv[1]) : 6600;
    if (jumps < 1) jumps = 1;
    int result = 0;
    // The second round runs on memory the first one gave back.
    for (int round = 1; round <= 2; ++round) {
        auto start = std::chrono::steady_clock::now();
        auto assembler = std::make_unique<Assembler>();
        int line = 0;
        auto put = [&](const std::string& text) { assembler->appendToLine(line++, text); };
        for (int k = 1; k <= 7; ++k) put("Var g_Global_Op_Val" + std::to_string(k) + ";");
        put("Var x;");
        put("Var n;");
        put("Func Main");
        put("{");
        put("    Mov x,-1;");
        put("    Mov n,0;");
        // The jumps: every one goes forward past all the others.
        for (int k = 0; k < jumps; ++k) put("    Jne x," + std::to_string(k) + ",Far" + std::to_string(k) + ";");
        // The labels, in reverse order, each followed by one instruction.
        for (int k = jumps - 1; k >= 0; --k) {
            put("Lab: Far" + std::to_string(k));
            put("    Inc n;");
        }
        put("    Ret 0;");
        put("}");
        const double fill = millisecondsSince(start);

        start = std::chrono::steady_clock::now();
        auto state = std::make_unique<RuntimeState>();
        link(*assembler, *state);
        const double assemble = millisecondsSince(start);

        start = std::chrono::steady_clock::now();
        gadry_execute(state.get());
        const double run = millisecondsSince(start);

        // The first jump is taken (x is -1): it lands on Far0, the last label.
        const int n = state->stack->cells[8].intValue;
        std::printf("round %d: lines %d, instructions %d, forward jumps %d\n", round, line, state->codeCount(), jumps);
        std::printf("  fill %.2f ms, assemble and link %.2f ms, run %.3f ms (n = %d)\n", fill, assemble, run, n);
        if (n != 1) result = 1;
    }
    return result;
}
