// ASCII helpers for protocol text: header names, tokens and extensions are case-insensitive
// ASCII, never locale-dependent.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace http {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

namespace ascii_words {

inline std::uint64_t load(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The word's eight bytes, each ASCII capital made small and every other byte left alone.
inline std::uint64_t lower(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const std::uint64_t low7 = word & ~kHigh;  // no byte can carry into the next from here
  const std::uint64_t from_a = low7 + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = low7 + kOnes * (0x80 - 'Z' - 1);
  const std::uint64_t capital = from_a & ~past_z & ~word & kHigh;
  return word | (capital >> 2);
}

inline bool iequal_words(std::uint64_t x, std::uint64_t y) {
  return x == y || lower(x) == lower(y);
}

inline bool iequal_words(const char* a, const char* b) {
  return iequal_words(load(a), load(b));
}

// The first and the last four of four to eight bytes, as one word.
inline std::uint64_t load_ends(const char* p, size_t n) {
  std::uint32_t first, last;
  std::memcpy(&first, p, 4);
  std::memcpy(&last, p + n - 4, 4);
  return first | (std::uint64_t(last) << 32);
}

}  // namespace ascii_words

constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const size_t n = a.size();
  // Field names are compared on every answer: eight bytes at a time, the last eight read
  // again where the length is not a multiple of eight.
  if (!std::is_constant_evaluated() && n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (!ascii_words::iequal_words(a.data() + i, b.data() + i)) return false;
    return ascii_words::iequal_words(a.data() + n - 8, b.data() + n - 8);
  }
  // Four to seven bytes, as most names an answer looks up are, in one word of both ends.
  if (!std::is_constant_evaluated() && n >= 4)
    return ascii_words::iequal_words(ascii_words::load_ends(a.data(), n),
                                     ascii_words::load_ends(b.data(), n));
  // Names mostly arrive in the case they are looked up in: equal bytes need no folding.
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Nineteen digits at most, which every such number fits.
constexpr bool parse_short_digits(std::string_view text, std::uint64_t& out) {
  std::uint64_t n = 0;
  for (char c : text) {
    if (!is_digit(c)) return false;
    n = n * 10 + std::uint64_t(c - '0');
  }
  out = n;
  return true;
}

// Twenty digits or more: the leading zeros add nothing, and only a twentieth digit past them
// can overflow.
constexpr bool parse_long_digits(std::string_view text, std::uint64_t& out) {
  while (text.size() > 19 && text.front() == '0') text.remove_prefix(1);
  if (text.size() <= 19) return parse_short_digits(text, out);
  if (text.size() > 20) return false;
  std::uint64_t n = 0;
  const char last = text[19];
  if (!parse_short_digits(text.substr(0, 19), n) || !is_digit(last) ||
      n > (UINT64_MAX - std::uint64_t(last - '0')) / 10)
    return false;
  out = n * 10 + std::uint64_t(last - '0');
  return true;
}

// 1*DIGIT whose value fits 64 bits, after any number of leading zeros: no sign, prefix or
// space that two parsers could read differently.
constexpr bool parse_digits(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  return text.size() <= 19 ? parse_short_digits(text, out) : parse_long_digits(text, out);
}

// The value of a hexadecimal digit, or -1.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// tchar of RFC 9110 section 5.6.2, the bytes of methods, field names and media types.
inline constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[size_t(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[size_t(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[size_t(c)] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

constexpr bool is_token_char(char c) {
  return kTokenChars[static_cast<unsigned char>(c)];
}

// Optional whitespace of RFC 9110 (SP / HTAB) skipped at the front.
constexpr std::string_view skip_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// The same trimmed from both ends.
constexpr std::string_view trim_ows(std::string_view s) {
  s = skip_ows(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value (such as Connection) lists `token`.
constexpr bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (iequals(trim_ows(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace http
