// Bytes that differ from one position to the next (xorshift), so that a piece sent twice, or
// from the wrong place, shows in what arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

inline std::string patterned_bytes(size_t size, std::uint64_t seed = 0) {
  std::string s(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15u ^ seed;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s[i] = char(x);
  }
  return s;
}

}  // namespace testing_support
