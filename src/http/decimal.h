// Numbers in decimal for answer heads (status codes, lengths, ranges), written from the back of
// a buffer two digits at a time: a number needs no count of its digits first.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace http {

// The most digits a 64-bit number has.
constexpr size_t kMaxDecimalDigits = 20;

// "00" to "99".
inline constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[size_t(2 * i)] = char('0' + i / 10);
    pairs[size_t(2 * i + 1)] = char('0' + i % 10);
  }
  return pairs;
}();

// Writes n's digits so that they end at `end`; returns where they begin.
inline char* decimal_ending_at(char* end, std::uint64_t n) {
  for (; n >= 100; n /= 100) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[size_t(2 * (n % 100))], 2);
  }
  if (n >= 10) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[size_t(2 * n)], 2);
  } else {
    *--end = char('0' + n);
  }
  return end;
}

// n's digits, in the last bytes of `out`.
inline std::string_view decimal(std::span<char, kMaxDecimalDigits> out, std::uint64_t n) {
  char* const end = out.data() + out.size();
  const char* const begin = decimal_ending_at(end, n);
  return std::string_view(begin, size_t(end - begin));
}

}  // namespace http
