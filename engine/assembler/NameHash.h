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
        h = (h ^ tail(p, n)) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
        return static_cast<size_t>(h);
    }

    // The n < 8 bytes at p as copying them into a zeroed number puts them,
    // with copies of fixed size (no copy call of variable length).
    static uint64_t tail(const char* p, size_t n) noexcept {
        uint64_t w = 0;
        auto* b = reinterpret_cast<unsigned char*>(&w);
        if (n >= 4) {
            // Two four-byte copies that overlap in the middle.
            std::memcpy(b, p, 4);
            std::memcpy(b + n - 4, p + n - 4, 4);
        } else if (n != 0) {
            // Bytes 0, n / 2 and n - 1 are every byte of a text of 1 to 3.
            b[0] = static_cast<unsigned char>(p[0]);
            b[n / 2] = static_cast<unsigned char>(p[n / 2]);
            b[n - 1] = static_cast<unsigned char>(p[n - 1]);
        }
        return w;
    }
};

} // namespace GADRY_SCRIPT
