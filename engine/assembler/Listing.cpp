#include "assembler/Listing.h"

#include "assembler/FileStream.h"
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

} // namespace GADRY_SCRIPT
