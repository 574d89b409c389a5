// Helpers for the assembler tests: catch fatal errors through the handler.
#pragma once

#include <functional>
#include <string>

#include "gadryScript.h"
#include "runtime/Fatal.h"

namespace asmtest {

inline std::string& seenMessage() {
    static std::string seen;
    return seen;
}
inline void recordError(const char* message) { seenMessage() = message; }

// Runs body as an exported call would and returns the fatal message it
// raised, or "" when it finished without one.
inline std::string fatalOf(const std::function<void()>& body) {
    GADRY_SCRIPT::gadry_setErrorHandler(recordError);
    seenMessage().clear();
    bool failed = true;
    GADRY_SCRIPT::guardedEntry([&] {
        body();
        failed = false;
    });
    GADRY_SCRIPT::gadry_setErrorHandler(nullptr);
    return failed ? seenMessage() : std::string();
}

} // namespace asmtest

#include <vector>

#include "assembler/AsmLexer.h"
#include "assembler/Assembler.h"

namespace asmtest {

// Stores text in the assembler's line store, one line per '\n'.
inline void setText(GADRY_SCRIPT::Assembler& a, const std::string& text) {
    size_t start = 0;
    int line = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        a.appendToLine(line++, std::string_view(text).substr(start, end == std::string::npos ? std::string::npos
                                                                                               : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

struct Tok {
    int code;
    std::string text;
    bool operator==(const Tok& o) const { return code == o.code && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Tok& t) { return os << '{' << t.code << ",\"" << t.text << "\"}"; }

// Every token of the text up to and including the first EndOfInput.
inline std::vector<Tok> lexAll(const std::string& text) {
    GADRY_SCRIPT::Assembler a;
    setText(a, text);
    std::vector<Tok> out;
    for (int guard = 0; guard < 1000; ++guard) {
        int code = GADRY_SCRIPT::nextToken(a);
        out.push_back({code, a.tokenText});
        if (code == GADRY_SCRIPT::AsmTokenCode::EndOfInput) break;
    }
    return out;
}

} // namespace asmtest
