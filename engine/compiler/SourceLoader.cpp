#include "compiler/SourceLoader.h"

#include "compiler/CompileContext.h"
#include "compiler/SourceBuffer.h"
#include "runtime/Fatal.h"

namespace GADRY_SCRIPT {

void readIncludeLine(const std::string&, int&, std::string& name) { name.clear(); }
int includeFile(CompileContext&, const std::string&) { return 0; }
void checkScriptExtension(const std::string& path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".gdr") != 0) fatalError("error: not script file!");
}
void loadScriptSource(CompileContext& ctx, const std::string& path) {
    checkScriptExtension(path);
    ctx.source.loadFile(path.c_str(), 0);
}
int SourceBuffer::loadFile(const char*, int) { return 0; }

} // namespace GADRY_SCRIPT
