// Number texts of the assembly language.
#pragma once

#include <cstdint>
#include <string_view>

namespace GADRY_SCRIPT {

// The value of an integer text: an optional sign and the digits that follow
// it (no digits give 0). Values outside 32 bits wrap around.
int32_t parseIntText(std::string_view text) noexcept;
// The value of a real text computed in double precision and narrowed to 32
// bits ("." alone gives 0; out-of-range values become infinities).
float parseFloatText(std::string_view text) noexcept;

} // namespace GADRY_SCRIPT
