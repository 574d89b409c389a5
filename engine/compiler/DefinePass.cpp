// The "#define" pass: records definitions and rewrites, line by line, the
// lines that use a defined name. Plain text replacement, as the language
// defines it (no word boundaries for names, arguments cut at the first ")").
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/CompileContext.h"
#include "compiler/ScriptLexer.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

namespace {

std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// The text from column `from` of the line up to the next ")" on that line;
// fatal error when the line has none. end receives the column after ")".
std::string listUpToParen(const CompileContext& ctx, int lineIndex, int from, int& end) {
    std::string line = ctx.source.line(lineIndex);
    size_t close = from <= static_cast<int>(line.size()) ? line.find(')', static_cast<size_t>(from)) : std::string::npos;
    if (close == std::string::npos) fatalError("error(Line: %d): expect ')'", ctx.lineNumber);
    end = static_cast<int>(close) + 1;
    return line.substr(static_cast<size_t>(from), close - static_cast<size_t>(from));
}

bool isWordBoundary(char c) {
    switch (c) {
    case '\t': case '\n': case ' ': case '"': case '(': case ')': case ',': case '.':
    case ':': case '[': case ']': case '{': case '}':
        return true;
    default:
        return false;
    }
}

// Replaces param by arg where it stands as a whole word. The search goes on
// after an inserted argument, or at an occurrence left alone plus the
// parameter's length.
void replaceWholeWord(std::string& body, const std::string& param, const std::string& arg) {
    if (param.empty()) return;
    size_t pos = 0;
    while ((pos = body.find(param, pos)) != std::string::npos) {
        bool before = pos == 0 || isWordBoundary(body[pos - 1]);
        size_t after = pos + param.size();
        bool afterOk = after >= body.size() || isWordBoundary(body[after]);
        if (before && afterOk) {
            body.replace(pos, param.size(), arg);
            // On after the argument: an argument holding the parameter's
            // name as a word would otherwise be replaced again and again.
            pos += arg.size();
        } else {
            pos += param.size();
        }
    }
}

// Replaces every occurrence of what by with, searching on after each
// inserted text. marker is a column of the text that follows the edits: an
// edit before it moves it, and an edit that covers it puts it just after the
// inserted text.
void replaceAll(std::string& text, const std::string& what, const std::string& with, size_t& marker) {
    if (what.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        size_t end = pos + what.size();
        text.replace(pos, what.size(), with);
        if (end <= marker)
            marker = marker - what.size() + with.size();
        else if (pos < marker)
            marker = pos + with.size();
        pos += with.size();
    }
}

// The characters the scan below stops at, outside a string literal and
// inside one: the end of the line, "#" (a possible "#define", which counts
// inside literals too), the quote and, inside a literal, "@".
struct StopChars {
    bool outside[256] = {};
    bool inside[256] = {};
    StopChars() {
        outside[0] = outside['#'] = outside['"'] = true;
        inside[0] = inside['#'] = inside['"'] = inside['@'] = true;
    }
};

bool startsDefine(const char* p) { return std::strncmp(p, "#define", 7) == 0; }

// Whether the pass would only read tokens: no line from the current position
// on holds the text "#define" (so no token can be a definition), and every
// string literal the lexer would meet is closed (so reading to the end raises
// nothing). A string literal opens at any quote and runs to the next quote,
// "@" taking the character after it. One walk over each line looks for both.
bool passOnlyReads(const CompileContext& ctx) {
    static const StopChars stops;
    const SourceBuffer& src = ctx.source;
    if (!src.mayHoldMarks()) return true;
    bool inString = false;
    for (int index = ctx.lineIndex; index < src.lineCount; ++index) {
        const char* line = src.line(index);
        int col = index == ctx.lineIndex ? ctx.column : 0;
        if (col > 0 && std::strlen(line) < static_cast<size_t>(col)) col = static_cast<int>(std::strlen(line));
        const char* p = line + col;
        for (;;) {
            const bool* stop = inString ? stops.inside : stops.outside;
            while (!stop[static_cast<unsigned char>(*p)]) ++p;
            const char c = *p;
            if (c == '\0') break;
            if (c == '#') {
                if (startsDefine(p)) return false;
                ++p;
            } else if (c == '"') {
                inString = !inString;
                ++p;
            } else {
                // "@" inside a literal: the next character is taken as it is
                // (at the end of the line nothing is).
                if (p[1] == '\0') break;
                if (p[1] == '#' && startsDefine(p + 1)) return false;
                p += 2;
            }
        }
    }
    return !inString;
}

} // namespace

// Bounds on the rewriting of one line. A macro whose body holds its own name
// (`#define i i+1`) would otherwise expand again in its own replacement
// without end; no real line needs more than this.
constexpr int MaxExpansionsPerLine = 1024;
constexpr size_t MaxExpandedLineLength = 256 * 1024;

void runDefinePass(CompileContext& ctx) {
    if (passOnlyReads(ctx)) return;
    const LexerState savedState = ctx.lexer();
    const LexerState savedPrevious = ctx.previous;
    std::map<std::string, std::string> macroBodies;
    std::map<std::string, std::vector<std::string>> macroParams;
    int expandedLine = -1;
    int expansions = 0;

    for (;;) {
        int code = nextToken(ctx);
        if (code == ScriptTok::EndOfInput) break;

        if (code == ScriptTok::Define) {
            if (nextToken(ctx) != ScriptTok::Ident)
                fatalError("error(Line; %d): invalid define name", ctx.lineNumber);
            std::string name = ctx.tokenText;
            int nameLine = ctx.lineIndex;
            int nameEnd = ctx.column;
            std::string body;
            int next = nextToken(ctx);
            if (next == ScriptTok::LParen && ctx.lineIndex == nameLine) {
                int end = 0;
                std::string list = listUpToParen(ctx, ctx.lineIndex, ctx.column, end);
                macroParams[name] = splitAtCommas(list);
                body = std::string(ctx.source.line(nameLine)).substr(static_cast<size_t>(end));
            } else {
                putBack(ctx);
                std::string line = ctx.source.line(nameLine);
                size_t start = static_cast<size_t>(nameEnd) + 1;
                if (start < line.size()) body = line.substr(start);
            }
            macroBodies[name] = body;
            ctx.lineIndex = nameLine;
            skipRestOfLine(ctx);
            continue;
        }

        if (code != ScriptTok::Ident) continue;
        auto found = macroBodies.find(ctx.tokenText);
        if (found == macroBodies.end()) continue;

        const std::string name = found->first;
        const int useLine = ctx.lineIndex;
        if (useLine != expandedLine) {
            expandedLine = useLine;
            expansions = 0;
        }
        if (++expansions > MaxExpansionsPerLine)
            fatalError("error(Line: %d): macro expansion too long", ctx.lineNumber);
        const int nameEnd = ctx.column;
        std::string copied = ctx.source.line(useLine);
        std::string body = found->second;
        size_t marker = static_cast<size_t>(nameEnd);

        int next = nextToken(ctx);
        if (next == ScriptTok::LParen && ctx.lineIndex == useLine) {
            int end = 0;
            std::string raw = listUpToParen(ctx, useLine, ctx.column, end);
            std::vector<std::string> args = splitAtCommas(raw);
            auto params = macroParams.find(name);
            size_t paramCount = params == macroParams.end() ? 0 : params->second.size();
            if (args.size() != paramCount) fatalError("error(Line: %d): macro params mismatch", ctx.lineNumber);
            for (size_t i = 0; i < paramCount; ++i) replaceWholeWord(body, params->second[i], args[i]);
            replaceAll(copied, "(" + raw + ")", "", marker);
        } else {
            putBack(ctx);
        }
        replaceAll(copied, name, body, marker);
        if (copied.size() > MaxExpandedLineLength)
            fatalError("error(Line: %d): macro expansion too long", ctx.lineNumber);
        ctx.setSourceLine(useLine, copied);
        // Read on just after the replacement.
        ctx.lineIndex = useLine;
        ctx.column = static_cast<int32_t>(marker);
        ctx.skippingSpace = 0;
    }

    ctx.setLexer(savedState);
    ctx.previous = savedPrevious;
}

} // namespace GADRY_SCRIPT
