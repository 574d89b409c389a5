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
        // Eight bytes at a time: the lowest high bit of each match mask is
        // the first byte equal to the one looked for (the bits above it
        // may be false), so the lowest bit of them all is the first mark.
        constexpr uint64_t ones = 0x0101010101010101u;
        constexpr uint64_t highs = 0x8080808080808080u;
        for (;; p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            const uint64_t open = word ^ (ones * '{');
            const uint64_t close = word ^ (ones * '}');
            const uint64_t quote = word ^ (ones * '"');
            const uint64_t marks = (((word - ones) & ~word) | ((open - ones) & ~open) | ((close - ones) & ~close) |
                                    ((quote - ones) & ~quote)) &
                                   highs;
            if (marks != 0) return p + static_cast<size_t>(std::countr_zero(marks)) / 8;
        }
    } else {
        while (*p != '\0' && *p != '{' && *p != '}' && *p != '"') ++p;
        return p;
    }
}

} // namespace GADRY_SCRIPT
