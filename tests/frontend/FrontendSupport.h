// Helpers for the front-end tests: fatal errors caught through the handler,
// contexts filled from text, token streams and whole listings as text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "TestCommon.h"
#include "compiler/CompileContext.h"
#include "compiler/ScriptLexer.h"

namespace fetest {

using namespace GADRY_SCRIPT;

using testcommon::compile;
using testcommon::Compiled;
using testcommon::fatalOf;
using testcommon::listingOf;
using testcommon::readFile;
using testcommon::writeFile;


// Puts each text into its own line of the context's source.
inline void setSource(CompileContext& ctx, const std::vector<std::string>& lines) { testcommon::setLines(ctx.source, lines); }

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

inline std::string dataPath(const std::string& name) { return std::string(GADRY_TEST_DATA_DIR) + "/" + name; }

// A fresh directory for files a test writes.
inline std::string scratchDir(const std::string& name) {
    std::string dir = std::string(GADRY_BINARY_DIR) + "/frontend-scratch/" + name;
    std::error_code failed;
    std::filesystem::create_directories(dir, failed);
    return failed ? "." : dir;
}

// Compiles a script text (as the string-script path does) into a listing.
inline std::string compileText(const std::vector<std::string>& lines) {
    testcommon::Compiled c = testcommon::compile(lines);
    EXPECT_EQ(c.error, "");
    return c.listing();
}

} // namespace fetest
