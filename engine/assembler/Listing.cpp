/*
 * Writes lines of assembly text to a file. Both writeListing forms reduce their source to a list
 * of line views and leave the output to writeListingLines.
 */
#include "assembler/Listing.h"

#include "assembler/Assembler.h"
#include "assembler/FileStream.h"
#include "compiler/SourceBuffer.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void writeListingLines(const char* path, const std::vector<std::string_view>& lines) {
    FileStream out;
    if (!out.open(path, true)) fatalError("error: open file fail!");
    for (std::string_view line : lines) {
        out.write(line.data(), line.size());
        out.writeByte(0);
        out.writeFormatted("\r\n");
    }
    out.close();
}

void writeListing(const char* path, const SourceBuffer& lines) {
    std::vector<std::string_view> text;
    text.reserve(lines.lineCount > 0 ? static_cast<std::size_t>(lines.lineCount) : 0);
    // The views point into the line store and copy nothing, so the store must stay unchanged until
    // the lines are written.
    for (int i = 0; i < lines.lineCount; ++i) text.emplace_back(lines.line(i));
    writeListingLines(path, text);
}

void writeListing(const char* path, const Assembler& assembler) { writeListing(path, assembler.lines); }

} // namespace GADRY_SCRIPT
