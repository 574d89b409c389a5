/*
 * Converts the texts of numeric tokens to 32-bit values. Neither function reports an error, so
 * callers check the token class before they ask for the value.
 */
#include "assembler/AsmNumbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace GADRY_SCRIPT {

int32_t parseIntText(std::string_view text) noexcept {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967297" gives 1,
    // and "-2147483648" comes out exactly.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

float parseFloatText(std::string_view text) noexcept {
    double value = 0.0;
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars accepts a leading '-' but no '+'.
    if (first != last && *first == '+') ++first;
    auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: keep the sign of the text.
        bool negative = first != last && *first == '-';
        bool tiny = false;
        for (const char* p = first; p != last; ++p)
            if (*p >= '1' && *p <= '9') {
                // In a text without an exponent, a '.' before the first nonzero digit means a
                // value below 1, so the range error was an underflow.
                tiny = (p > first && std::string_view(first, p - first).find('.') != std::string_view::npos);
                break;
            }
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative) value = -value;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    // These bounds come before the cast because narrowing a double outside float's range is
    // undefined.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace GADRY_SCRIPT
