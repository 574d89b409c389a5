// Loading script files: physical lines, trimming, comments, joins, includes.
#include "compiler/SourceLoader.h"

#include <cstdint>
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

// The characters trimmed from the end of a line.
struct TrailingBlanks {
    bool blank[256] = {};
    constexpr TrailingBlanks() {
        for (unsigned char c : {' ', '\t', '\r', '\n'}) blank[c] = true;
    }
};
constexpr TrailingBlanks trailingBlanks;

// Trims a physical (or joined) line. A text of one character is kept as it
// is, except a lone line end, which becomes an empty line like a blank
// "\r\n" line does. The result is a part of text.
std::string_view trimLine(std::string_view text) {
    if (text.size() < 2) {
        if (text == "\n" || text == "\r") return std::string_view();
        return text;
    }
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Indentation comes four spaces at a time as a rule.
    for (uint32_t four = 0; end - begin >= 4; begin += 4) {
        std::memcpy(&four, begin, 4);
        if (four != 0x20202020u) break;
    }
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && trailingBlanks.blank[static_cast<unsigned char>(end[-1])]) --end;
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

// removeComments of a text holding a '/'.
std::string_view removeMarkedComments(std::string_view text, bool& inBlockComment, std::string& out) {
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

// Removes line and block comments; inBlockComment carries over between lines.
// The result is a part of text, or the text built in out.
inline std::string_view removeComments(std::string_view text, bool& inBlockComment, std::string& out) {
    // Every comment mark holds a '/': without one the text stays as it is,
    // or goes entirely inside a block comment.
    if (text.empty() || std::memchr(text.data(), '/', text.size()) == nullptr)
        return inBlockComment ? std::string_view() : text;
    return removeMarkedComments(text, inBlockComment, out);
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

namespace {

// The physical lines of a file, cut as PhysicalLineReader cuts them, read
// into blocks that the store keeps: a line stays where it was read. A block
// keeps one byte after the bytes read into it, so that the text of a line
// running to the end of the bytes read can have its NUL after it.
class StoredFileLines {
public:
    StoredFileLines(SourceBuffer& store, std::FILE* file, size_t fileSize,
                    char* (SourceBuffer::*newBlock)(size_t))
        : store_(store), file_(file), left_(fileSize), newBlock_(newBlock) {}

    bool next(std::string_view& line) {
        for (;;) {
            const size_t have = static_cast<size_t>(end_ - at_);
            size_t n = have < PhysicalLineReader::MaxRead ? have : PhysicalLineReader::MaxRead;
            const void* lineFeed = n != 0 ? std::memchr(at_, '\n', n) : nullptr;
            if (lineFeed) {
                n = static_cast<size_t>(static_cast<const char*>(lineFeed) - at_) + 1;
            } else if (have < PhysicalLineReader::MaxRead && !atEnd_ && refill()) {
                continue;
            }
            if (n == 0) {
                line = std::string_view();
                return false;
            }
            line = std::string_view(at_, n);
            at_ += n;
            return true;
        }
    }
    // The end of the bytes the line handed out last may have written: its
    // own, and when it ends the bytes read into its block the byte after.
    char* writableEnd() const { return at_ == end_ ? at_ + 1 : at_; }

private:
    // A new block with the bytes not handed out yet at its front and more
    // of the file after them; false when the file has no more.
    bool refill() {
        const size_t have = static_cast<size_t>(end_ - at_);
        const size_t bytes = have + (left_ < BlockBytes ? left_ : BlockBytes) + 1;
        char* block = (store_.*newBlock_)(bytes);
        if (have != 0) std::memcpy(block, at_, have);
        const size_t got = std::fread(block + have, 1, bytes - have - 1, file_);
        at_ = block;
        end_ = block + have + got;
        left_ = got < left_ ? left_ - got : 0;
        if (got == 0) {
            atEnd_ = true;
            return false;
        }
        return true;
    }

    static constexpr size_t BlockBytes = 64 * 1024;
    SourceBuffer& store_;
    std::FILE* file_;
    size_t left_;  // bytes of the file not read yet, as far as known
    char* (SourceBuffer::*newBlock_)(size_t);
    char* at_ = nullptr;
    char* end_ = nullptr;
    bool atEnd_ = false;
};

// The size of an open file (its position left at the start), or false when
// it cannot be told.
bool fileSize(std::FILE* f, size_t& size) {
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
    size = static_cast<size_t>(end);
    return true;
}

// Whether a reader hands out lines that may be kept where they stand.
template <class Physical>
constexpr bool keepsLinesInPlace = false;
template <>
constexpr bool keepsLinesInPlace<StoredFileLines> = true;

} // namespace

template <class Physical>
int SourceBuffer::loadLines(Physical& reader, int skipLines) {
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
        bool placed = false;
        if constexpr (keepsLinesInPlace<Physical>) {
            // The text of a line read on its own is a part of its physical
            // line (or empty): it stays there, with a NUL after it, when
            // that byte is the line's own.
            if (!joining && (result.empty() || result.data() == trimmed.data())) {
                char* at = result.empty() ? const_cast<char*>(physical.data())
                                          : const_cast<char*>(result.data());
                if (at + result.size() < reader.writableEnd()) {
                    at[result.size()] = '\0';
                    placeLine(loadedCount, at, result.size() + 1);
                    placed = true;
                }
            }
        }
        if (!placed) setLine(loadedCount, result);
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

int SourceBuffer::loadFile(const char* path, int skipLines) {
    if (growable) {
        std::FILE* f = std::fopen(path ? path : "", "rb");
        if (!f) fatalError("source file read fail!");
        // The blocks are the only buffer: no stdio buffer is filled and
        // copied from.
        std::setvbuf(f, nullptr, _IONBF, 0);
        size_t size = 0;
        if (!fileSize(f, size)) size = 0;  // blocks of the largest size then
        // Slots for the lines the file is likely to hold (one a line of
        // eight bytes; more are added as they come).
        const size_t expected = lines.size() + (size < MaxReservedBytes ? size : MaxReservedBytes) / 8;
        if (lines.capacity() < expected) lines.reserve(expected);
        StoredFileLines physical(*this, f, size == 0 ? SIZE_MAX : size, &SourceBuffer::newRawBlock);
        struct Closer {
            std::FILE* f;
            ~Closer() { std::fclose(f); }
        } closer{f};
        return loadLines(physical, skipLines);
    }
    PhysicalLineReader reader(path ? path : "");
    if (!reader.isOpen()) fatalError("source file read fail!");
    return loadLines(reader, skipLines);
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
