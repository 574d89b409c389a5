// Helpers of the robustness tests: every call goes through the error
// handler, so a rejected input returns here with its message.
#pragma once

#include <filesystem>
#include <string>

#include "TestCommon.h"

namespace robust {

// The address sanitizer keeps freed memory in quarantine and pads every
// block: resident sizes say nothing there, so memory bounds are checked
// through the engine's tables only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitized = true;
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
constexpr bool addressSanitized = true;
#  else
constexpr bool addressSanitized = false;
#  endif
#else
constexpr bool addressSanitized = false;
#endif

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
