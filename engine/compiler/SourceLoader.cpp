// Loading script files: physical lines, trimming, comments, joins, includes.
#include "compiler/SourceLoader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "compiler/CompileContext.h"
#include "compiler/SourceBuffer.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

PhysicalLineReader::PhysicalLineReader(const std::string& path)
    : file_(std::fopen(path.c_str(), "rb")) {}

PhysicalLineReader::~PhysicalLineReader() {
    if (file_) std::fclose(file_);
}

bool PhysicalLineReader::next(std::string_view& line) {
    line = std::string_view();
    if (!file_) return false;
    for (;;) {
        const size_t have = end_ - begin_;
        const char* start = buffer_ + begin_;
        size_t n = have < MaxRead ? have : MaxRead;
        const void* lineFeed = n != 0 ? std::memchr(start, '\n', n) : nullptr;
        if (lineFeed) {
            n = static_cast<size_t>(static_cast<const char*>(lineFeed) - start) + 1;
        } else if (have < MaxRead && !atEnd_ && refill()) {
            // The line may go on past the bytes read so far.
            continue;
        }
        if (n == 0) return false;
        line = std::string_view(start, n);
        begin_ += n;
        return true;
    }
}

bool PhysicalLineReader::refill() {
    const size_t have = end_ - begin_;
    if (begin_ != 0 && have != 0) std::memmove(buffer_, buffer_ + begin_, have);
    begin_ = 0;
    end_ = have;
    const size_t got = std::fread(buffer_ + end_, 1, Capacity - end_, file_);
    if (got == 0) {
        atEnd_ = true;
        return false;
    }
    end_ += got;
    return true;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Trims a physical (or joined) line. A text of one character is kept as it
// is, except a lone line end, which becomes an empty line like a blank
// "\r\n" line does. The result is a part of text.
std::string_view trimLine(std::string_view text) {
    if (text.size() < 2) {
        if (text == "\n" || text == "\r") return std::string_view();
        return text;
    }
    size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin) {
        char c = text[end - 1];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            --end;
        else
            break;
    }
    return text.substr(begin, end - begin);
}

// Removes line and block comments; inBlockComment carries over between lines.
// The result is a part of text, or the text built in out.
std::string_view removeComments(std::string_view text, bool& inBlockComment, std::string& out) {
    // Every comment mark holds a '/': without one the text stays as it is,
    // or goes entirely inside a block comment.
    if (text.find('/') == std::string_view::npos) return inBlockComment ? std::string_view() : text;
    out.clear();
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') break;
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            inBlockComment = true;
            ++i;
            continue;
        }
        if (c == '*' && i + 1 < n && text[i + 1] == '/') {
            inBlockComment = false;
            i += 2;
            // The character after "*/" is copied without being looked at.
            if (i < n) out += text[i++];
            continue;
        }
        if (!inBlockComment) out += c;
        ++i;
    }
    return out;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

bool canOpen(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

int includeFileAt(CompileContext& ctx, const std::string& name, const std::string& openPath);

} // namespace

int SourceBuffer::loadFile(const char* path, int skipLines) {
    PhysicalLineReader reader(path ? path : "");
    if (!reader.isOpen()) fatalError("source file read fail!");
    const int before = loadedCount;
    int joinCount = 0;
    std::string_view physical;
    std::string joined;
    std::string uncommented;
    int skipped = 0;
    while (reader.next(physical)) {
        if (skipped < skipLines) {
            ++skipped;
            continue;
        }
        if (loadedCount >= MaxLines) fatalError("error: code line num out of range!");
        const bool joining = hasLine(loadedCount);
        if (joining) {
            joined.assign(line(loadedCount));
            joined += physical;
        }
        const std::string_view trimmed = trimLine(joining ? std::string_view(joined) : physical);
        std::string_view result = removeComments(trimmed, inBlockComment, uncommented);
        if (!trimmed.empty() && trimmed.back() == '\\') {
            if (!result.empty() && result.back() == '\\') result.remove_suffix(1);
            joinPending = true;
            ++joinCount;
        }
        setLine(loadedCount, result);
        if (joinPending) {
            joinPending = false;
            continue;
        }
        ++loadedCount;
        for (; joinCount > 0; --joinCount) {
            if (loadedCount >= MaxLines) fatalError("error: code line num out of range!");
            setLine(loadedCount, "");
            ++loadedCount;
        }
    }
    // A file whose last line ends in a backslash: that line is complete.
    if (hasLine(loadedCount) && loadedCount < MaxLines) {
        ++loadedCount;
        for (; joinCount > 1; --joinCount) {
            if (loadedCount >= MaxLines) fatalError("error: code line num out of range!");
            setLine(loadedCount, "");
            ++loadedCount;
        }
    }
    lineCount = loadedCount;
    return loadedCount - before;
}

void readIncludeLine(const std::string& path, int& consumed, std::string& name) {
    name.clear();
    PhysicalLineReader reader(path);
    if (!reader.isOpen()) fatalError("source file read fail!");
    std::string_view text;
    for (int i = 0; i < consumed; ++i)
        if (!reader.next(text)) return;
    while (reader.next(text)) {
        // A line that holds at most its line end is blank.
        if (text.size() <= 1 || text == "\r\n") {
            ++consumed;
            continue;
        }
        size_t i = 0;
        while (i < text.size() && text[i] == ' ') ++i;
        if (text.compare(i, 8, "#include") != 0) return;
        size_t open = text.find('"', i + 8);
        if (open == std::string::npos) fatalError("error: expert '\"'");
        size_t close = text.find('"', open + 1);
        if (close == std::string::npos) fatalError("error: expert '\"'");
        name.assign(text.substr(open + 1, close - open - 1));
        ++consumed;
        return;
    }
}

namespace {

int includeFileAt(CompileContext& ctx, const std::string& name, const std::string& openPath) {
    ScriptCompiler& sc = ScriptCompiler::instance();
    for (const std::string& done : sc.includedFiles)
        if (done == name) return sc.includedLineTotal;
    sc.includedFiles.push_back(name);

    int consumed = 0;
    std::string included;
    readIncludeLine(openPath, consumed, included);
    while (!included.empty()) {
        // Names are relative to the current directory; failing that, to the
        // directory of the including file.
        std::string target = included;
        if (!canOpen(target)) {
            std::string dir = directoryOf(openPath);
            if (!dir.empty() && included[0] != '/' && canOpen(dir + included)) target = dir + included;
        }
        includeFileAt(ctx, included, target);
        readIncludeLine(openPath, consumed, included);
    }
    int added = ctx.source.loadFile(openPath.c_str(), consumed);
    if (name == sc.topFile)
        ctx.lineBase += consumed;
    else
        sc.includedLineTotal += added;
    return sc.includedLineTotal;
}

} // namespace

int includeFile(CompileContext& ctx, const std::string& path) { return includeFileAt(ctx, path, path); }

void checkScriptExtension(const std::string& path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".gdr") != 0) fatalError("error: not script file!");
}

void loadScriptSource(CompileContext& ctx, const std::string& path) {
    ScriptCompiler& sc = ScriptCompiler::instance();
    checkScriptExtension(path);
    sc.includedFiles.clear();
    sc.topFile = path;
    sc.includedLineTotal = 0;
    // includeFile raises lineBase by the top file's header lines itself.
    const int includedLines = includeFile(ctx, path);
    ctx.lineBase -= includedLines;
}

} // namespace GADRY_SCRIPT
