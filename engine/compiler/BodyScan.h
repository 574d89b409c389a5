// The character scan that passes over a function body recorded for later
// compilation (see FuncNode in Declarations.cpp): outside string literals
// only braces, quotes and the end of a line matter to it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "compiler/SourceBuffer.h"

namespace GADRY_SCRIPT {

// The first byte from p on that is a brace, a quote or the line's NUL. p
// points into (or at the NUL of) a line of a SourceBuffer, which can be
// read SourceBuffer::ReadableAfterLine bytes past its NUL.
inline const char* nextBodyMark(const char* p) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: the lowest match of them all is the first
        // mark (see byteMatches).
        for (;; p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            const uint64_t marks = byteMatches(word, '\0') | byteMatches(word, '{') | byteMatches(word, '}') |
                                   byteMatches(word, '"');
            if (marks != 0) return p + static_cast<size_t>(std::countr_zero(marks)) / 8;
        }
    } else {
        while (*p != '\0' && *p != '{' && *p != '}' && *p != '"') ++p;
        return p;
    }
}

} // namespace GADRY_SCRIPT
