// The lifecycle entry points: compile a script file or text and run it once,
// or load it into a registered runtime state for the host to run.
#include <memory>
#include <string>
#include <string_view>

#include "assembler/Assembler.h"
#include "assembler/Link.h"
#include "compiler/CodeHandOver.h"
#include "compiler/CompileContext.h"
#include "gadryScript.h"
#include "runtime/EngineRegistry.h"
#include "runtime/Fatal.h"
#include "runtime/Run.h"
#include "runtime/RuntimeState.h"

namespace GADRY_SCRIPT {

namespace {

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The text of a string script goes into the context's source from line 0.
// A text of several lines (hosts embed scripts as multi-line literals) is
// stored one line per source line, a "\r" before the line feed dropped, so
// that the lexer reads on across the line breaks and messages carry the
// line of the text; a text without line breaks is line 0 alone.
void compileText(CompileContext& ctx, Assembler& assembler, const std::string& text) {
    int index = 0;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        ctx.source.appendToLine(index, line);
        if (end == std::string::npos) break;
        start = end + 1;
        ++index;
    }
    compileLinesForLink(ctx, assembler);
}

// Fills a registered state by `fill`; a failure destroys the state again
// so that no half-loaded state stays registered.
template <class F>
RuntimeState* loadInto(F&& fill) {
    EngineRegistry& registry = EngineRegistry::instance();
    RuntimeState* state = registry.createState();
    try {
        fill(*state);
    } catch (const FatalErrorUnwind&) {
        if (registry.isRegistered(state)) registry.destroyState(state);
        throw;
    }
    return state;
}

} // namespace

void GADRY_CDECL gadry_exitScript() {}

void GADRY_CDECL gadry_doFile(const char* path) {
    guardedEntry([&] {
        auto assembler = std::make_unique<Assembler>();
        auto state = std::make_unique<RuntimeState>();
        compileFileForLink(*assembler, orEmpty(path));
        releaseCompileContexts();
        linkAndHandOver(*assembler, *state);
        runToEnd(*state);
    });
}

void GADRY_CDECL gadry_doString(const char* code) {
    guardedEntry([&] {
        const std::string source = std::string("func Main(){") + orEmpty(code) + "}";
        auto context = std::make_unique<CompileContext>();
        auto assembler = std::make_unique<Assembler>();
        auto state = std::make_unique<RuntimeState>();
        compileText(*context, *assembler, source);
        context.reset();
        linkAndHandOver(*assembler, *state);
        runToEnd(*state);
    });
}

RuntimeState* GADRY_CDECL gadry_loadScriptFile(const char* path) {
    return guardedEntry(static_cast<RuntimeState*>(nullptr), [&] {
        return loadInto([&](RuntimeState& state) {
            Assembler assembler;
            compileFileForLink(assembler, orEmpty(path));
            releaseCompileContexts();
            linkAndHandOver(assembler, state);
        });
    });
}

RuntimeState* GADRY_CDECL gadry_loadScriptCode(const char* code) {
    return guardedEntry(static_cast<RuntimeState*>(nullptr), [&] {
        auto context = std::make_unique<CompileContext>();
        return loadInto([&](RuntimeState& state) {
            Assembler assembler;
            compileText(*context, assembler, orEmpty(code));
            context.reset();
            linkAndHandOver(assembler, state);
        });
    });
}

} // namespace GADRY_SCRIPT
