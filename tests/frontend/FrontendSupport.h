// Helpers for the front-end tests: fatal errors caught through the handler,
// contexts filled from text, token streams and whole listings as text.
#pragma once

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/CompileContext.h"
#include "compiler/ScriptLexer.h"
#include "compiler/SourceBuffer.h"
#include "gadryScript.h"
#include "runtime/Fatal.h"

namespace fetest {

using namespace GADRY_SCRIPT;

inline std::string& seenMessage() {
    static std::string seen;
    return seen;
}
inline void recordError(const char* message) { seenMessage() = message; }

// Runs body as an exported call would; returns the fatal message it raised,
// or "" when it finished without one.
inline std::string fatalOf(const std::function<void()>& body) {
    gadry_setErrorHandler(recordError);
    seenMessage().clear();
    bool failed = true;
    guardedEntry([&] {
        body();
        failed = false;
    });
    gadry_setErrorHandler(nullptr);
    return failed ? seenMessage() : std::string();
}

// Puts each text into its own line of the context's source.
inline void setSource(CompileContext& ctx, const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) ctx.source.appendToLine(static_cast<int>(i), lines[i]);
}

struct Tok {
    int code;
    std::string text;
    bool operator==(const Tok& o) const { return code == o.code && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << t.code << " '" << t.text << "'"; }

// Every token up to the end of the input (not included).
inline std::vector<Tok> tokensOf(CompileContext& ctx) {
    std::vector<Tok> out;
    for (int guard = 0; guard < 10000; ++guard) {
        int code = nextToken(ctx);
        if (code == ScriptTok::EndOfInput) break;
        out.push_back({code, ctx.tokenText});
    }
    return out;
}

// The store's lines 0 .. lineCount-1, each followed by "\n".
inline std::string listingOf(const SourceBuffer& store) {
    std::string out;
    for (int i = 0; i < store.lineCount; ++i) {
        out += store.line(i);
        out += '\n';
    }
    return out;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string dataPath(const std::string& name) { return std::string(GADRY_TEST_DATA_DIR) + "/" + name; }

// A fresh directory for files a test writes.
inline std::string scratchDir(const std::string& name) {
    std::string dir = std::string(GADRY_BINARY_DIR) + "/frontend-scratch/" + name;
    std::string cmd = "mkdir -p '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) return ".";
    return dir;
}

// Compiles a script text (as the string-script path does) into a listing.
inline std::string compileText(const std::vector<std::string>& lines) {
    CompileContext ctx;
    setSource(ctx, lines);
    SourceBuffer store;
    compileLines(ctx, store);
    return listingOf(store);
}

} // namespace fetest
