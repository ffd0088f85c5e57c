// Range header parsing: a pure function of the header value and the representation's size.
#include "files/range.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "http/ascii.h"

namespace files {

using http::trim_ows;

namespace {

// Offsets are file offsets (off_t); a number past that cannot name a byte and is rejected
// rather than wrapped.
constexpr std::uint64_t kMaxPosition = std::uint64_t(std::numeric_limits<std::int64_t>::max());

std::optional<std::uint64_t> parse_position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = std::uint64_t(c - '0');
    // Compared with constants: a division per digit would cost more than the parse.
    if (value > kMaxPosition / 10 || (value == kMaxPosition / 10 && digit > kMaxPosition % 10))
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

enum class Piece { range, no_overlap, malformed };

// One range-spec: "first-last", "first-" or "-suffix".
Piece parse_piece(std::string_view spec, std::uint64_t size, ByteRange& out) {
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return Piece::malformed;
  std::string_view first_text = spec.substr(0, dash);
  std::string_view last_text = spec.substr(dash + 1);

  if (first_text.empty()) {
    std::optional<std::uint64_t> suffix = parse_position(last_text);
    if (!suffix) return Piece::malformed;
    // A suffix longer than the representation means all of it; "-0" asks for nothing.
    std::uint64_t length = std::min(*suffix, size);
    if (length == 0) return Piece::no_overlap;
    out = {size - length, length};
    return Piece::range;
  }

  std::optional<std::uint64_t> first = parse_position(first_text);
  if (!first) return Piece::malformed;
  std::uint64_t last = kMaxPosition;
  if (!last_text.empty()) {
    std::optional<std::uint64_t> parsed = parse_position(last_text);
    // A last position before the first makes the whole header invalid, not just unsatisfiable.
    if (!parsed || *parsed < *first) return Piece::malformed;
    last = *parsed;
  }
  if (*first >= size) return Piece::no_overlap;
  last = std::min(last, size - 1);
  out = {*first, last - *first + 1};
  return Piece::range;
}

}  // namespace

RangeSet parse_range(std::string_view value, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) return {};
  value.remove_prefix(kPrefix.size());

  RangeSet result;
  bool any_spec = false;
  while (true) {
    size_t comma = value.find(',');
    std::string_view spec = trim_ows(value.substr(0, comma));
    // Empty list elements are ignored (RFC 9110 section 5.6.1).
    if (!spec.empty()) {
      any_spec = true;
      ByteRange range;
      switch (parse_piece(spec, size, range)) {
        case Piece::malformed:
          return {};
        case Piece::no_overlap:
          break;
        case Piece::range:
          result.ranges.push_back(range);
          break;
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (!any_spec) return {};
  result.status = result.ranges.empty() ? RangeStatus::no_overlap : RangeStatus::ok;
  return result;
}

bool exceeds_size(std::span<const ByteRange> ranges, std::uint64_t size) {
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges) {
    if (r.length > size - total) return true;
    total += r.length;
  }
  return false;
}

}  // namespace files
