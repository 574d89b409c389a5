// Helpers of the robustness tests: every call goes through the error
// handler, so a rejected input returns here with its message.
#pragma once

#include <filesystem>
#include <string>

#include "TestCommon.h"

namespace robust {

using testcommon::fatalOf;
using testcommon::readFile;
using testcommon::repeat;


// A fresh folder of this test program under the system's temporary folder.
inline const std::filesystem::path& scratchDir() {
    static const testcommon::ScratchDir dir(std::filesystem::temp_directory_path(), "gadry-robust");
    return dir.path();
}

// Writes text to the file name in the scratch folder; returns its path.
inline std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = (scratchDir() / name).string();
    testcommon::writeFile(path, text);
    return path;
}

} // namespace robust
