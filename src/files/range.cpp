// Range header parsing: a pure function of the header value and the representation's size.
#include "files/range.h"

#include <algorithm>
#include <limits>

#include "http/ascii.h"

namespace files {

using http::is_digit;
using http::skip_ows;

namespace {

// Offsets are file offsets (off_t); a number past that cannot name a byte and is rejected
// rather than wrapped.
constexpr std::uint64_t kMaxPosition = std::uint64_t(std::numeric_limits<std::int64_t>::max());

enum class Position { absent, read, too_large };

// The digits at the front of `text`, taken off it.
Position take_position(std::string_view& text, std::uint64_t& value) {
  size_t n = 0;
  value = 0;
  for (; n < text.size() && is_digit(text[n]); ++n) {
    const std::uint64_t digit = std::uint64_t(text[n] - '0');
    // Eighteen digits always fit; only a longer number can pass the largest offset.
    if (n >= 18 &&
        (value > kMaxPosition / 10 || (value == kMaxPosition / 10 && digit > kMaxPosition % 10)))
      return Position::too_large;
    value = value * 10 + digit;
  }
  text.remove_prefix(n);
  return n == 0 ? Position::absent : Position::read;
}

enum class Piece { range, no_overlap, malformed };

// One range-spec taken off the front of `text`: "first-last", "first-" or "-suffix".
Piece take_piece(std::string_view& text, std::uint64_t size, ByteRange& out) {
  std::uint64_t first = 0, last = kMaxPosition;
  if (text.front() == '-') {
    text.remove_prefix(1);
    std::uint64_t suffix = 0;
    if (take_position(text, suffix) != Position::read) return Piece::malformed;
    // A suffix longer than the representation means all of it; "-0" asks for nothing.
    const std::uint64_t length = std::min(suffix, size);
    if (length == 0) return Piece::no_overlap;
    out = {size - length, length};
    return Piece::range;
  }
  if (take_position(text, first) != Position::read) return Piece::malformed;
  if (text.empty() || text.front() != '-') return Piece::malformed;
  text.remove_prefix(1);
  switch (take_position(text, last)) {
    case Position::absent:
      last = kMaxPosition;
      break;
    case Position::too_large:
      return Piece::malformed;
    case Position::read:
      // A last position before the first makes the whole header invalid, not just unsatisfiable.
      if (last < first) return Piece::malformed;
      break;
  }
  if (first >= size) return Piece::no_overlap;
  last = std::min(last, size - 1);
  out = {first, last - first + 1};
  return Piece::range;
}

// Hands each satisfiable range of the value to `each`, in order, in one pass over it.
template <class Each>
RangeStatus read_ranges(std::string_view value, std::uint64_t size, Each each) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!value.starts_with(kPrefix)) return RangeStatus::malformed;
  std::string_view rest = value.substr(kPrefix.size());
  bool any_spec = false, any_range = false;
  while (true) {
    rest = skip_ows(rest);
    if (rest.empty()) break;
    // Empty list elements are ignored (RFC 9110 section 5.6.1).
    if (rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    any_spec = true;
    ByteRange range;
    switch (take_piece(rest, size, range)) {
      case Piece::malformed:
        return RangeStatus::malformed;
      case Piece::no_overlap:
        break;
      case Piece::range:
        any_range = true;
        each(range);
        break;
    }
    rest = skip_ows(rest);
    if (rest.empty()) break;
    if (rest.front() != ',') return RangeStatus::malformed;
    rest.remove_prefix(1);
  }
  if (!any_spec) return RangeStatus::malformed;
  return any_range ? RangeStatus::ok : RangeStatus::no_overlap;
}

}  // namespace

RangeSet parse_range(std::string_view value, std::uint64_t size) {
  RangeSet result;
  result.status = read_ranges(value, size, [&](const ByteRange& r) { result.ranges.push_back(r); });
  if (result.status == RangeStatus::malformed) return {};
  return result;
}

RangeSummary summarise_range(std::string_view value, std::uint64_t size) {
  RangeSummary summary;
  std::uint64_t total = 0;
  summary.status = read_ranges(value, size, [&](const ByteRange& r) {
    if (summary.count++ == 0) summary.first = r;
    if (r.length > size - total) summary.exceeds_size = true;
    total += r.length;
  });
  if (summary.status == RangeStatus::malformed) return {};
  return summary;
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
