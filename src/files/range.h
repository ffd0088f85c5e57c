// Byte ranges (RFC 9110 section 14): the Range header parsed against a representation's size.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace files {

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

// The ranges of one request in request order. The first few are held inline, so the usual
// single range costs no allocation; a longer list moves to the heap.
class ByteRanges {
 public:
  void push_back(const ByteRange& r) {
    if (spilled_.empty() && count_ < inline_.size()) {
      inline_[count_++] = r;
      return;
    }
    if (spilled_.empty()) spilled_.assign(inline_.begin(), inline_.end());
    spilled_.push_back(r);
    ++count_;
  }
  const ByteRange* begin() const { return spilled_.empty() ? inline_.data() : spilled_.data(); }
  const ByteRange* end() const { return begin() + count_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const ByteRange& operator[](size_t i) const { return begin()[i]; }
  operator std::span<const ByteRange>() const { return {begin(), count_}; }
  bool operator==(std::span<const ByteRange> other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

 private:
  std::array<ByteRange, 4> inline_{};
  size_t count_ = 0;
  std::vector<ByteRange> spilled_;
};

struct RangeSet {
  RangeStatus status = RangeStatus::malformed;
  ByteRanges ranges;
};

// Parses a Range value ("bytes=" then comma-separated first-last, first- or -suffix) against
// `size`; ranges that start past the end are dropped, ends past it are clamped.
[[nodiscard]] RangeSet parse_range(std::string_view value, std::uint64_t size);

// The first range of a Range value and what all of them add up to, without keeping the rest:
// nearly every request asks for one range, and its answer needs no list.
struct RangeSummary {
  RangeStatus status = RangeStatus::malformed;
  ByteRange first;            // the first satisfiable range
  size_t count = 0;           // how many are satisfiable
  bool exceeds_size = false;  // as exceeds_size() tells of them all
};

// What parse_range would give, summed up.
[[nodiscard]] RangeSummary summarise_range(std::string_view value, std::uint64_t size);

// True when the ranges together ask for more bytes than the representation has, which a
// client asking for overlapping pieces does; such a request gets the whole representation.
bool exceeds_size(std::span<const ByteRange> ranges, std::uint64_t size);

}  // namespace files
