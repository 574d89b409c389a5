// Assembly listings (.gsm): the assembly text a compilation produced, written
// line by line as the compiler left it, without assembling it. Each line is
// written with its zero terminator and followed by "\r\n"; there is no
// header. Nothing in the engine reads a listing back.
#pragma once

#include <string_view>
#include <vector>

namespace GADRY_SCRIPT {

class Assembler;
class SourceBuffer;

// Writes one record per line; a file that cannot be created is the fatal
// error "error: open file fail!". Write failures after opening are not
// reported.
void writeListingLines(const char* path, const std::vector<std::string_view>& lines);

// Writes lines 0 to lineCount - 1 of a line store; a line that was never
// written is empty.
void writeListing(const char* path, const SourceBuffer& lines);

// Writes the assembler's line store, lines 0 to lineCount - 1; a line that
// was never written is empty.
void writeListing(const char* path, const Assembler& assembler);

} // namespace GADRY_SCRIPT
