// Float constants from their digits to the nearest double, ties to even: exact integer
// arithmetic, so the answer is the same on every system and in every locale, with no help from
// the C library's conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tmpl {

// digits × 10^exponent, the digits '0'-'9' only (no sign, point or separators). None when the
// value is too large for a double; a value too small for the smallest one reads as zero.
std::optional<double> decimal_to_double(std::string_view digits, std::int64_t exponent);

// digits × 2^exponent, the digits hexadecimal ('0'-'9', 'a'-'f', 'A'-'F'). As above.
std::optional<double> hex_to_double(std::string_view digits, std::int64_t exponent);

}  // namespace tmpl
