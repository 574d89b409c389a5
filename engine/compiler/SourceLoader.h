// Loading script files into a SourceBuffer: physical lines, trimming,
// comment removal, backslash joining, "#include" headers and the line base.
#pragma once

#include <string>

namespace GADRY_SCRIPT {

class CompileContext;
class SourceBuffer;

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
