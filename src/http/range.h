// Byte ranges (RFC 9110 section 14): the Range header parsed against a representation's size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeStatus {
  ok,          // `ranges` holds the satisfiable ranges, in the order of the request
  malformed,   // not a byte range set we can read
  no_overlap,  // well formed, but no range overlaps the representation
};

struct RangeSet {
  RangeStatus status = RangeStatus::malformed;
  std::vector<ByteRange> ranges;
};

// Parses a Range value ("bytes=" then comma-separated first-last, first- or -suffix) against
// `size`; ranges that start past the end are dropped, ends past it are clamped.
RangeSet parse_range(std::string_view value, std::uint64_t size);

// True when the ranges together ask for more bytes than the representation has, which a
// client asking for overlapping pieces does; such a request gets the whole representation.
bool exceeds_size(const std::vector<ByteRange>& ranges, std::uint64_t size);

}  // namespace http
