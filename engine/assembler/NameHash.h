// A hash for the short names of the compiler's and assembler's lookup tables
// (mnemonics, variable keys, node names), cheaper than the library's string
// hash on texts of a few bytes.
// Transparent, so tables keyed by std::string are searched with a
// std::string_view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace GADRY_SCRIPT {

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
        // Eight characters at a time, then the rest; each step mixes by a
        // multiplication.
        const char* p = s.data();
        size_t n = s.size();
        uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
        while (n >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
            p += 8;
            n -= 8;
        }
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
        return static_cast<size_t>(h);
    }
};

} // namespace GADRY_SCRIPT
