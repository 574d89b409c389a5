// Helpers for the assembler tests: assembly text put into the assembler's
// line store and lexed back into tokens (fatal errors: TestCommon.h).
#pragma once

#include <memory>
#include <string>

#include <vector>

#include "TestCommon.h"
#include "assembler/AsmLexer.h"
#include "assembler/Assembler.h"

namespace asmtest {

using testcommon::fatalOf;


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

// An assembler holding text, assembled.
inline std::unique_ptr<GADRY_SCRIPT::Assembler> assembled(const std::string& text) {
    auto a = std::make_unique<GADRY_SCRIPT::Assembler>();
    setText(*a, text);
    a->assemble();
    return a;
}

// The fatal message of assembling text, "" when it assembles.
inline std::string assembleError(const std::string& text) {
    return fatalOf([&] { assembled(text); });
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
