// vm_count: runs a gadryScript file like gadry_host does (add2 registered)
// and prints how many VM instructions it executed, by mnemonic, and the most
// frequent pairs of consecutive instructions that follow each other without
// a jump (the candidates for fused steps), with the time of the compile, link
// and run phases.
//
//   vm_count SCRIPT.gdr [PAIRS]
//
// It drives the engine's internals (compile, link, its own copy of the
// run-to-end loop), so it is built from the engine sources and only on
// request: cmake --build bench/build --target vm_count. The script's output
// goes to stdout, the counts to stderr.
#include "gadryScript.h"

#include "assembler/Assembler.h"
#include "assembler/Instruction.h"
#include "assembler/Link.h"
#include "compiler/CompileContext.h"
#include "runtime/DataChunk.h"
#include "runtime/Run.h"
#include "runtime/RuntimeState.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace GADRY_SCRIPT;

namespace {

void GADRY_CDECL add2(RuntimeState* state) {
    int b = gadry_popValueAsInt(state);
    int a = gadry_popValueAsInt(state);
    gadry_setReturnValue(state, a + b);
}

void GADRY_CDECL onFatal(const char* message) {
    std::fprintf(stderr, "gadryScript error: %s\n", message ? message : "");
    std::fflush(stdout);
    std::_Exit(1);
}

template <class Map>
std::vector<std::pair<int64_t, typename Map::key_type>> sortedByCount(const Map& m) {
    std::vector<std::pair<int64_t, typename Map::key_type>> v;
    for (const auto& [k, n] : m) v.emplace_back(n, k);
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCRIPT.gdr [PAIRS]\n", argv[0]);
        return 2;
    }
    const size_t pairsShown = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 15;
    gadry_setErrorHandler(onFatal);
    gadry_initScript();
    gadry_registerGlobalHostFunc(add2, "add2", "");

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    Assembler assembler;
    compileFile(assembler, argv[1]);
    const auto t1 = Clock::now();
    RuntimeState state;
    link(assembler, state);
    const auto t2 = Clock::now();
    prepareRun(state);
    locateMain(state);

    // executed[i]: runs of instruction i; sequential[i]: runs of i that came
    // straight from i - 1 (no jump, call or return in between).
    std::vector<int64_t> executed(state.code.size(), 0), sequential(state.code.size(), 0);
    const int32_t end = state.mainFunction->end;
    int32_t previous = -2;
    int64_t total = 0;
    while (state.ip != end || state.callDepth != 0) {
        const int32_t ip = state.ip;
        if (ip < 0 || static_cast<size_t>(ip) >= state.code.size()) break;
        ++executed[static_cast<size_t>(ip)];
        if (ip == previous + 1) ++sequential[static_cast<size_t>(ip)];
        ++total;
        previous = ip;
        state.code[static_cast<size_t>(ip)]->execute(state);
        ++state.ip;
        if (state.usedMemory > state.maxMemory) collectChunks(state);
        if (state.pauseRequested) state.pauseRequested = false;
        if (state.exitRequested) break;
    }
    std::fflush(stdout);
    const auto t3 = Clock::now();
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::fprintf(stderr, "compile %.2f ms, link %.2f ms, run %.2f ms (the counting slows the run)\n", ms(t1 - t0),
                 ms(t2 - t1), ms(t3 - t2));

    std::map<std::string, int64_t> byName;
    std::map<std::string, int64_t> pairs;
    for (size_t i = 0; i < state.code.size(); ++i) {
        if (executed[i] == 0) continue;
        const std::string name = state.code[i]->name();
        byName[name] += executed[i];
        if (i > 0 && sequential[i] > 0) pairs[state.code[i - 1]->name() + " > " + name] += sequential[i];
    }
    std::fprintf(stderr, "VM instructions executed: %lld\n", static_cast<long long>(total));
    for (const auto& [n, name] : sortedByCount(byName))
        std::fprintf(stderr, "  %-12s %12lld  %5.1f%%\n", name.c_str(), static_cast<long long>(n),
                     100.0 * static_cast<double>(n) / static_cast<double>(total));
    std::fprintf(stderr, "most frequent consecutive pairs:\n");
    size_t shown = 0;
    for (const auto& [n, name] : sortedByCount(pairs)) {
        if (shown++ == pairsShown) break;
        std::fprintf(stderr, "  %-24s %12lld  %5.1f%%\n", name.c_str(), static_cast<long long>(n),
                     100.0 * static_cast<double>(n) / static_cast<double>(total));
    }
    return 0;
}
