// Memory of one state run many times: prints the resident set size, the
// string-table and chunk-table sizes twenty times along the way. With the collection of
// unreachable strings and chunk slots the curve is flat after the first runs.
//   bench_memory_curve [RUNS]        (default 100000)
#include <cstdio>
#include <cstdlib>

#include "MemoryWorkload.h"
#include "runtime/RuntimeState.h"

int main(int argc, char** argv) {
    using namespace memoryworkload;
    const long runs = argc > 1 ? std::atol(argv[1]) : 100000;
    const long step = runs >= 20 ? runs / 20 : 1;
    registerHost();
    RuntimeState* state = gadry_loadScriptCode(script());
    if (!state) return 1;
    std::printf("%8s %10s %8s %8s %10s\n", "runs", "rss_kb", "strings", "chunks", "used_bytes");
    for (long run = 1; run <= runs; ++run) {
        gadry_execute(state);
        if (run == 1 || run == 1000 || run % step == 0)
            std::printf("%8ld %10ld %8d %8d %10u\n", run, residentKb(), state->strings.size(), state->chunks.count(),
                        gadry_getCurrMemorySizeUsed(state));
        std::fflush(stdout);
    }
    std::printf("total = %d\n", gadry_getGlobalIdentValAsInt(state, "total"));
    gadry_destroyRuntimeState(state);
    return 0;
}
