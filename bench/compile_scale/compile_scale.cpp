// Compile time of generated scripts of 2000, 5000 and 20000 lines (and any
// sizes given on the command line). Each script holds functions of eight
// lines and a Main that calls every one of them, so every function is
// compiled on demand in insert mode ahead of the lines compiled before it:
// the case that must stay linear. Without the call node in the build the
// calls are replaced by declarations.
//
// Usage: bench_compile_scale [lines...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/CompileContext.h"
#include "compiler/SourceBuffer.h"
#include "compiler/SyntaxNode.h"

using namespace GADRY_SCRIPT;

namespace {

std::string generate(int lines, bool withCalls) {
    const int perFunction = 8;
    int functions = (lines - 2) / (perFunction + 1);
    if (functions < 1) functions = 1;
    std::string text;
    for (int k = 0; k < functions; ++k) {
        text += "func f" + std::to_string(k) + "(var a, var b) {\n";
        for (int j = 0; j < perFunction - 3; ++j) text += "  var t" + std::to_string(j) + ";\n";
        text += "  __pause;\n";
        text += "}\n";
    }
    text += "func Main() {\n";
    for (int k = 0; k < functions; ++k)
        text += withCalls ? "  f" + std::to_string(k) + "(1, 2);\n" : "  var c" + std::to_string(k) + ";\n";
    text += "}\n";
    return text;
}

double compileMs(const std::string& path, int repeats, int& codeLines) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        SourceBuffer store;
        auto start = std::chrono::steady_clock::now();
        CompileContext& ctx = compileFile(store, path.c_str());
        auto end = std::chrono::steady_clock::now();
        codeLines = store.lineCount;
        double ms = std::chrono::duration<double, std::milli>(end - start).count();
        if (ms < best) best = ms;
        // Drop the finished context: only its timing matters here.
        auto& contexts = ScriptCompiler::instance().contexts;
        if (!contexts.empty() && contexts.back().get() == &ctx) contexts.pop_back();
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {2000, 5000, 10000, 20000};

    const bool withCalls = NodeRegistry::find("FuncCall") != nullptr && NodeRegistry::find("Expression") != nullptr;
    std::printf("compile time of generated scripts (%s)\n",
                withCalls ? "functions compiled on demand at their calls" : "no call node: declarations only");
    std::printf("%10s %12s %12s %14s\n", "lines", "asm lines", "ms", "us per line");
    for (int lines : sizes) {
        std::string path = "bench_compile_" + std::to_string(lines) + ".gdr";
        {
            std::ofstream out(path, std::ios::binary);
            out << generate(lines, withCalls);
        }
        int codeLines = 0;
        double ms = compileMs(path, 5, codeLines);
        std::printf("%10d %12d %12.2f %14.3f\n", lines, codeLines, ms, 1000.0 * ms / lines);
        std::remove(path.c_str());
    }
    return 0;
}
