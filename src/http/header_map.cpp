// Response headers in their wire form: adding writes the line, deleting closes the gap.
#include "http/header_map.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "http/ascii.h"

namespace http {

namespace {

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The same for the names and short values most fields have, without a call: the first and the
// last sixteen (or eight, or four) bytes, which overlap when the text is shorter than twice that.
[[gnu::always_inline]] inline char* put_short(char* out, std::string_view text) {
  const char* in = text.data();
  const size_t n = text.size();
  if (n > 32) return put(out, text);
  if (n >= 16) {
    char first[16], last[16];
    std::memcpy(first, in, 16);
    std::memcpy(last, in + n - 16, 16);
    std::memcpy(out, first, 16);
    std::memcpy(out + n - 16, last, 16);
  } else if (n >= 8) {
    std::uint64_t first, last;
    std::memcpy(&first, in, 8);
    std::memcpy(&last, in + n - 8, 8);
    std::memcpy(out, &first, 8);
    std::memcpy(out + n - 8, &last, 8);
  } else if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, in, 4);
    std::memcpy(&last, in + n - 4, 4);
    std::memcpy(out, &first, 4);
    std::memcpy(out + n - 4, &last, 4);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = in[i];
  }
  return out + n;
}

bool is_line_break(char c) {
  return c == '\r' || c == '\n';
}

#if defined(__SSE2__)
// Bit i set when byte i of the sixteen at p is CR or LF.
int line_breaks_in_16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
}

// Whether [from, to) holds a CR or LF, sixteen bytes at a time. A last piece shorter than
// sixteen is read as the sixteen bytes that end at `to`, when the buffer holds them.
[[gnu::always_inline]] inline bool has_line_break(const char* buffer, const char* from,
                                                  const char* to) {
  int found = 0;
  const char* p = from;
  for (; to - p >= 16; p += 16) found |= line_breaks_in_16(p);
  if (p == to) return found != 0;
  if (to - buffer < 16) return found != 0 || std::any_of(p, to, is_line_break);
  return (found | (line_breaks_in_16(to - 16) >> (16 - (to - p)))) != 0;
}
#else
bool has_line_break(const char*, const char* from, const char* to) {
  return std::any_of(from, to, is_line_break);
}
#endif

bool points_into(std::string_view text, std::string_view buffer) {
  return std::uintptr_t(text.data()) - std::uintptr_t(buffer.data()) < buffer.size();
}

}  // namespace

// Editing the buffer would move what a name or value taken from this map points at, so those
// are copied first.
bool HeaderMap::aliases(std::string_view name, std::string_view value) const {
  return points_into(name, wire()) || points_into(value, wire());
}

// Inlined into set and add, with the copies and the line-break check: every field of every
// answer comes this way.
[[gnu::always_inline]] inline void HeaderMap::append_line(std::string_view name,
                                                          std::string_view value,
                                                          std::uint64_t bit) {
  const Line line{std::uint32_t(used_), std::uint32_t(name.size()), std::uint32_t(value.size())};
  char* out = put_short(room_for(line.size()), name);
  out = put(out, ": ");
  char* const from = out;
  char* const to = put_short(out, value);
  put(to, "\r\n");
  if (has_line_break(wire_.data(), from, to)) std::replace_if(from, to, is_line_break, ' ');
  lines_.push_back(line);
  names_ |= bit;
}

void HeaderMap::set(std::string_view name, std::string_view value) {
  if (aliases(name, value)) return set(std::string(name), std::string(value));
  const std::uint64_t bit = name_bit(name);
  if (names_ & bit) del_lines(name);
  append_line(name, value, bit);
}

void HeaderMap::add(std::string_view name, std::string_view value) {
  if (aliases(name, value)) return add(std::string(name), std::string(value));
  append_line(name, value, name_bit(name));
}

void HeaderMap::grow(size_t at_least) {
  wire_.resize(std::max(2 * wire_.size(), at_least));
}

void HeaderMap::del_lines(std::string_view name) {
  auto named = [&](const Line& l) { return iequals(field_name(l), name); };
  auto first = std::find_if(lines_.begin(), lines_.end(), named);
  if (first == lines_.end()) return;
  // The kept lines after the first match move down over the removed ones, in order.
  std::uint32_t to = first->start;
  auto kept = first;
  for (auto l = first; l != lines_.end(); ++l) {
    if (named(*l)) continue;
    std::memmove(wire_.data() + to, wire_.data() + l->start, l->size());
    *kept = *l;
    kept->start = to;
    to += kept->size();
    ++kept;
  }
  lines_.erase(kept, lines_.end());
  used_ = to;
}

std::optional<std::string_view> HeaderMap::find(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (iequals(field_name(lines_[i]), name)) return field(i).value;
  }
  return std::nullopt;
}

}  // namespace http
