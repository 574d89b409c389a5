// Loading script files into a SourceBuffer: physical lines, trimming,
// comment removal, backslash joining, "#include" headers and the line base.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace GADRY_SCRIPT {

class CompileContext;
class SourceBuffer;

// Physical lines of a file opened in binary mode: each ends after a line
// feed, at the end of the file, or after MaxRead bytes (so a longer line
// arrives in pieces). The file is read in large blocks and a line is handed
// out as a view of the block it lies in.
class PhysicalLineReader {
public:
    static constexpr size_t MaxRead = 4095;

    explicit PhysicalLineReader(const std::string& path);
    ~PhysicalLineReader();
    PhysicalLineReader(const PhysicalLineReader&) = delete;
    PhysicalLineReader& operator=(const PhysicalLineReader&) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // The next physical line with its line end, valid until the next call;
    // false at the end of the file.
    bool next(std::string_view& line);

private:
    // Moves the bytes not handed out yet to the front and reads more after
    // them; false when the file has no more.
    bool refill();

    static constexpr size_t Capacity = 16384;
    std::FILE* file_;
    char buffer_[Capacity];
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
};

// Reads the file from its beginning and looks at the first line after the
// `consumed` lines already taken by its include header. If it is an
// "#include" line, name receives the file it names and the line is counted
// in consumed; blank lines (at most one character) are counted and passed
// over; otherwise name is left empty: the header has ended.
void readIncludeLine(const std::string& path, int& consumed, std::string& name);

// Loads the file and, before it, every file it includes (depth first, each
// file once per compilation). Returns the lines that included files added.
int includeFile(CompileContext& ctx, const std::string& path);

// Fatal error "error: not script file!" unless the name ends in ".gdr".
void checkScriptExtension(const std::string& path);

// The whole loading step of a file compilation: the extension check, the
// include bookkeeping reset and the line base.
void loadScriptSource(CompileContext& ctx, const std::string& path);

} // namespace GADRY_SCRIPT
