// Bounds the compiler's recursion. Nested parentheses, nested blocks and
// chains of functions compiled on demand all recurse on the C++ stack; past
// MaxCompileNesting levels the compilation stops with a fatal error instead
// of exhausting the stack of the host's thread.
#pragma once

#include "compiler/CompileContext.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

// Levels of syntax nodes and parenthesised sub-expressions open at once
// (an "if" with its block takes two, a function compiled on demand about
// seven). A level takes about a kilobyte of stack, so the deepest
// compilation needs less than 1.5 MB. The address sanitizer multiplies the
// size of every frame (to about 9 KB a level), so its builds stop earlier to
// stay within an 8 MB stack.
#if defined(__SANITIZE_ADDRESS__)
#  define GADRY_NESTING_SANITIZED 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define GADRY_NESTING_SANITIZED 1
#  endif
#endif
#if defined(GADRY_NESTING_SANITIZED)
constexpr int MaxCompileNesting = 250;
#else
constexpr int MaxCompileNesting = 1000;
#endif

inline int& compileNestingDepth() {
    static int depth = 0;
    return depth;
}

class NestingGuard {
public:
    explicit NestingGuard(const CompileContext& ctx) {
        if (compileNestingDepth() >= MaxCompileNesting)
            fatalError("error(Line: %d): program nested too deeply", ctx.lineNumber);
        ++compileNestingDepth();
    }
    ~NestingGuard() { --compileNestingDepth(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

} // namespace GADRY_SCRIPT
