// Loading script files: physical lines, trimming, comments, joins, includes.
#include "compiler/SourceLoader.h"

#include <bit>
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
        } else if (have < MaxRead && !atEnd_) {
            // The line may go on past the bytes read so far. The refill
            // moves them to the front even when the file has no more, so
            // the line is looked at again from there.
            refill();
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

// The text from begin to end without the blanks in front (begin has
// passed over some spaces already) and the trailing blanks and line ends.
inline std::string_view trimmedText(const char* begin, const char* end) {
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && trailingBlanks.blank[static_cast<unsigned char>(end[-1])]) --end;
    return std::string_view(begin, static_cast<size_t>(end - begin));
}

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
    return trimmedText(begin, end);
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

// The size of an open file (its position left at the start), or false when
// it cannot be told.
bool fileSize(std::FILE* f, size_t& size) {
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
    size = static_cast<size_t>(end);
    return true;
}

} // namespace

void SourceBuffer::storePhysicalLine(std::string_view physical, const char* writableEnd, LoadState& state) {
    if (loadedCount >= MaxLines) fatalError("error: code line num out of range!");
    const bool joining = hasLine(loadedCount);
    if (joining) {
        state.joined.assign(line(loadedCount));
        state.joined += physical;
    }
    const std::string_view trimmed = trimLine(joining ? std::string_view(state.joined) : physical);
    std::string_view result = removeComments(trimmed, inBlockComment, state.uncommented);
    if (!trimmed.empty() && trimmed.back() == '\\') {
        if (!result.empty() && result.back() == '\\') result.remove_suffix(1);
        joinPending = true;
        ++state.joinCount;
    }
    bool placed = false;
    if (writableEnd != nullptr) {
        // The text of a line read on its own is a part of its physical
        // line (or empty): it stays there, with a NUL after it, when
        // that byte is the line's own.
        if (!joining && (result.empty() || result.data() == trimmed.data())) {
            char* at = result.empty() ? const_cast<char*>(physical.data()) : const_cast<char*>(result.data());
            if (at + result.size() < writableEnd) {
                at[result.size()] = '\0';
                placeLine(loadedCount, at, result.size() + 1);
                placed = true;
            }
        }
    }
    if (!placed) setLine(loadedCount, result);
    if (joinPending) {
        joinPending = false;
        return;
    }
    ++loadedCount;
    for (; state.joinCount > 0; --state.joinCount) {
        if (loadedCount >= MaxLines) fatalError("error: code line num out of range!");
        setLine(loadedCount, "");
        ++loadedCount;
    }
}

void SourceBuffer::finishLoad(LoadState& state) {
    // A file whose last line ends in a backslash: that line is complete.
    if (hasLine(loadedCount) && loadedCount < MaxLines) {
        ++loadedCount;
        for (; state.joinCount > 1; --state.joinCount) {
            if (loadedCount >= MaxLines) fatalError("error: code line num out of range!");
            setLine(loadedCount, "");
            ++loadedCount;
        }
    }
    if (lineCount != loadedCount) ++version_;
    lineCount = loadedCount;
}

int SourceBuffer::loadLines(PhysicalLineReader& reader, int skipLines) {
    const int before = loadedCount;
    LoadState state;
    std::string_view physical;
    int skipped = 0;
    while (reader.next(physical)) {
        if (skipped < skipLines) {
            ++skipped;
            continue;
        }
        storePhysicalLine(physical, nullptr, state);
    }
    finishLoad(state);
    return loadedCount - before;
}

namespace {

// The length of the physical line at p (up to and with its line feed, at
// most PhysicalLineReader::MaxRead bytes, or up to end), and whether a '/'
// may stand in it (never false when one does). At least seven bytes after
// end are readable.
inline size_t physicalLineAt(const char* p, const char* end, bool& mayHoldSlash) {
    const size_t left = static_cast<size_t>(end - p);
    const size_t limit = left < PhysicalLineReader::MaxRead ? left : PhysicalLineReader::MaxRead;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time (see byteMatches: a false match above the
        // first only makes the slash answer err on the safe side).
        uint64_t slashes = 0;
        for (size_t i = 0; i < limit; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            const uint64_t lineFeeds = byteMatches(word, '\n');
            const uint64_t wordSlashes = byteMatches(word, '/');
            if (lineFeeds != 0) {
                // Slashes after the line feed are the next line's.
                mayHoldSlash = (slashes | (wordSlashes & (lineFeeds ^ (lineFeeds - 1)))) != 0;
                const size_t n = i + static_cast<size_t>(std::countr_zero(lineFeeds)) / 8 + 1;
                return n < limit ? n : limit;
            }
            slashes |= wordSlashes;
        }
        mayHoldSlash = slashes != 0;
        return limit;
    } else {
        bool slash = false;
        for (size_t i = 0; i < limit; ++i) {
            if (p[i] == '/') slash = true;
            if (p[i] == '\n') {
                mayHoldSlash = slash;
                return i + 1;
            }
        }
        mayHoldSlash = slash;
        return limit;
    }
}

// What the loader needs of the physical line at p (at least seven readable
// bytes after end): its length n and whether a '/' may stand in it, as
// physicalLineAt tells them, and the bounds its text trimmed as trimLine
// trims it (when n >= 2) lies in: lead is at or before the first byte that
// is no space (at most stop), stop is the line feed or, without one, the
// end of the line.
struct ReadLine {
    size_t n;
    const char* lead;
    const char* stop;
    bool mayHoldSlash;
};

inline ReadLine readLineAt(const char* p, const char* end) {
    ReadLine r;
    r.n = physicalLineAt(p, end, r.mayHoldSlash);
    r.stop = p + r.n - (p[r.n - 1] == '\n' ? 1 : 0);
    r.lead = p;
    if constexpr (std::endian::native == std::endian::little) {
        // The leading spaces eight bytes at a time.
        constexpr uint64_t spaces = 0x2020202020202020u;
        for (;;) {
            uint64_t word;
            std::memcpy(&word, r.lead, 8);
            const uint64_t other = word ^ spaces;
            if (other != 0) {
                r.lead += static_cast<size_t>(std::countr_zero(other)) / 8;
                break;
            }
            r.lead += 8;
            if (r.lead >= r.stop) break;
        }
        if (r.lead > r.stop) r.lead = r.stop;
    }
    return r;
}

// The characters at the end of a line's text that keep it from being kept
// as it stands without a look at the bytes before them: trailing blanks and
// a backslash (a join).
struct UnusualEnds {
    bool unusual[256] = {};
    constexpr UnusualEnds() {
        for (unsigned char c : {' ', '\t', '\r', '\n', '\\'}) unusual[c] = true;
    }
};
constexpr UnusualEnds unusualEnds;

} // namespace

void SourceBuffer::storeReadLines(char* p, char* end, bool slackAfter, int& skipped, int skipLines,
                                  LoadState& state) {
    for (; skipped < skipLines && p < end; ++skipped) {
        bool slash;
        p += physicalLineAt(p, end, slash);
    }
    // The lines kept where they stand are gathered here and appended to the
    // slots a batch at a time, with the counters that go with them, so that
    // the loop's state stays in locals (the NUL written after each text may
    // alias any member).
    constexpr int Batch = 64;
    char* placed[Batch];
    int batched = 0;
    int first = loadedCount;  // the index of placed[0]
    // The next line is the store's next slot (loading stores one line after
    // another); a line open for a join is not.
    bool inOrder = static_cast<size_t>(first) == lines.size();
    bool commentOpen = inBlockComment;
    const auto flush = [&] {
        lines.insert(lines.end(), placed, placed + batched);
        version_ += static_cast<uint64_t>(batched);
        loadedCount += batched;
        first = loadedCount;
        batched = 0;
    };
    while (p < end) {
        char* const start = p;
        const ReadLine read = readLineAt(p, end);
        const size_t n = read.n;
        p += n;
        // The byte after the last line is the slack's where there is one
        // (elsewhere it is the next line's).
        char* const writableEnd = p == end && slackAfter ? p + 1 : p;
        if (!read.mayHoldSlash && inOrder && first + batched < MaxLines) {
            // A line on its own without a comment mark: its trimmed text
            // (nothing inside a block comment) stays where it was read,
            // unless it ends in a backslash (a join: the general way).
            std::string_view trimmed;
            bool joins = false;
            if (n >= 2 && !unusualEnds.unusual[static_cast<unsigned char>(read.stop[-1])]) {
                // The text ends where the line feed (or the line) does, and
                // starts at its first byte that is no blank, which comes
                // before that end.
                const char* begin = read.lead;
                while (isBlank(*begin)) ++begin;
                trimmed = std::string_view(begin, static_cast<size_t>(read.stop - begin));
            } else {
                trimmed = n >= 2 ? trimmedText(read.lead, read.stop) : trimLine(std::string_view(start, n));
                joins = !trimmed.empty() && trimmed.back() == '\\';
            }
            const size_t kept = commentOpen ? 0 : trimmed.size();
            char* at = kept == 0 ? start : const_cast<char*>(trimmed.data());
            if (!joins && at + kept < writableEnd) {
                at[kept] = '\0';
                placed[batched++] = at;
                if (batched == Batch) flush();
                continue;
            }
        }
        if (batched != 0) flush();
        storePhysicalLine(std::string_view(start, n), writableEnd, state);
        first = loadedCount;
        inOrder = static_cast<size_t>(first) == lines.size();
        commentOpen = inBlockComment;
    }
    if (batched != 0) flush();
}

int SourceBuffer::loadText(std::FILE* file, size_t size, int skipLines) {
    const int before = loadedCount;
    LoadState state;
    int skipped = 0;
    size_t left = size;  // bytes of the file not read yet, as far as known
    const char* carried = nullptr;
    size_t carriedSize = 0;
    for (bool atEnd = false; !atEnd;) {
        // A block: the start of a line the last block ended in, then the
        // file's next bytes. A read asks one byte more than the size told,
        // so that a read that meets the end comes short.
        const size_t want = left == 0 || left > ReadBlockBytes ? ReadBlockBytes : left;
        char* const block = newRawBlock(carriedSize + want + 1 + ReadSlack);
        if (carriedSize != 0) std::memcpy(block, carried, carriedSize);
        const size_t got = std::fread(block + carriedSize, 1, want + 1, file);
        atEnd = got < want + 1;
        left = got < left ? left - got : 0;
        char* const end = block + carriedSize + got;
        std::memset(end, 0, ReadSlack);
        char* linesEnd = end;
        carriedSize = 0;
        if (!atEnd) {
            // The line after the last line feed may go on in the next
            // block; its whole pieces of MaxRead bytes are complete.
            char* open = end;
            while (open > block && open[-1] != '\n') --open;
            open += static_cast<size_t>(end - open) / PhysicalLineReader::MaxRead * PhysicalLineReader::MaxRead;
            carried = open;
            carriedSize = static_cast<size_t>(end - open);
            linesEnd = open;
        }
        // The lines placed where they were read are texts of the block.
        noteMarks(std::string_view(block, static_cast<size_t>(end - block)));
        storeReadLines(block, linesEnd, linesEnd == end, skipped, skipLines, state);
    }
    finishLoad(state);
    return loadedCount - before;
}

int SourceBuffer::loadFile(const char* path, int skipLines) {
    if (growable) {
        std::FILE* f = std::fopen(path ? path : "", "rb");
        if (!f) fatalError("source file read fail!");
        struct Closer {
            std::FILE* f;
            ~Closer() { std::fclose(f); }
        } closer{f};
        // The blocks are the only buffer: no stdio buffer is filled and
        // copied from.
        std::setvbuf(f, nullptr, _IONBF, 0);
        size_t size = 0;
        if (!fileSize(f, size)) size = 0;  // blocks of the largest size then
        // Slots for the lines the file is likely to hold (one a line of
        // eight bytes; more are added as they come).
        const size_t expected = lines.size() + (size < MaxReservedBytes ? size : MaxReservedBytes) / 8;
        if (lines.capacity() < expected) lines.reserve(expected);
        return loadText(f, size, skipLines);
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
