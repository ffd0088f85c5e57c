// Range header parsing, one row per case that RFC 9110 section 14 names.
#include "files/range.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace files {

void PrintTo(const ByteRange& r, std::ostream* os) {
  *os << r.start << "+" << r.length;
}

namespace {

struct RangeCase {
  const char* header;
  std::uint64_t size;
  RangeStatus status;
  std::vector<ByteRange> ranges;
};

constexpr RangeStatus ok = RangeStatus::ok;
constexpr RangeStatus malformed = RangeStatus::malformed;
constexpr RangeStatus no_overlap = RangeStatus::no_overlap;

const RangeCase kRangeCases[] = {
    // first-last, both inclusive
    {"bytes=0-499", 10000, ok, {{0, 500}}},
    {"bytes=500-999", 10000, ok, {{500, 500}}},
    {"bytes=0-0", 1, ok, {{0, 1}}},
    // open-ended and past the end: clamped to the last byte
    {"bytes=9500-", 10000, ok, {{9500, 500}}},
    {"bytes=0-", 10000, ok, {{0, 10000}}},
    {"bytes=9990-20000", 10000, ok, {{9990, 10}}},
    {"bytes=0-9223372036854775807", 10, ok, {{0, 10}}},
    // leading zeros, however many, add nothing
    {"bytes=0000000000000000001-00000000000000000002", 10, ok, {{1, 2}}},
    {"bytes=0000000000000000000000000000000000000007-", 10, ok, {{7, 3}}},
    {"bytes=-00000000000000000000000000000000000003", 10, ok, {{7, 3}}},
    {"bytes=0-00000000009223372036854775807", 10, ok, {{0, 10}}},
    // suffix: the last N bytes; longer than the file means all of it; -0 asks for nothing
    {"bytes=-500", 10000, ok, {{9500, 500}}},
    {"bytes=-20000", 10000, ok, {{0, 10000}}},
    {"bytes=-0", 10000, no_overlap, {}},
    // starting at or past the end does not overlap
    {"bytes=10000-", 10000, no_overlap, {}},
    {"bytes=5000-5100", 100, no_overlap, {}},
    {"bytes=0-5", 0, no_overlap, {}},
    {"bytes=-5", 0, no_overlap, {}},
    // only the overlapping pieces count
    {"bytes=5000-,0-9", 100, ok, {{0, 10}}},
    {"bytes=-0,90-", 100, ok, {{90, 10}}},
    // several, in the order asked, overlaps kept as written
    {"bytes=500-600,601-999", 10000, ok, {{500, 101}, {601, 399}}},
    {"bytes=-100,0-99", 10000, ok, {{9900, 100}, {0, 100}}},
    {"bytes=0-99,50-149", 10000, ok, {{0, 100}, {50, 100}}},
    {"bytes=0-6,4-8", 10, ok, {{0, 7}, {4, 5}}},
    // optional whitespace around list elements; empty elements ignored
    {"bytes= 0-1 ,\t2-3 ", 10, ok, {{0, 2}, {2, 2}}},
    {"bytes=0-1,,2-3,", 10, ok, {{0, 2}, {2, 2}}},
    // reversed: invalid, not merely unsatisfiable, even past the end
    {"bytes=500-499", 10000, malformed, {}},
    {"bytes=20000-10000", 10000, malformed, {}},
    {"bytes=0-1,5-2", 10000, malformed, {}},
    // unknown or misspelt unit
    {"items=0-1", 10, malformed, {}},
    {"Bytes=0-1", 10, malformed, {}},
    {"bytes 0-1", 10, malformed, {}},
    {"0-1", 10, malformed, {}},
    {"", 10, malformed, {}},
    // no range-spec at all
    {"bytes=", 10, malformed, {}},
    {"bytes= , ", 10, malformed, {}},
    // not digits
    {"bytes=-", 10, malformed, {}},
    {"bytes=1", 10, malformed, {}},
    {"bytes=a-b", 10, malformed, {}},
    {"bytes=+1-2", 10, malformed, {}},
    {"bytes=--1", 10, malformed, {}},
    {"bytes=1-2-3", 10, malformed, {}},
    {"bytes=1-a", 10, malformed, {}},
    {"bytes=0-1 x,2-3", 10, malformed, {}},
    {"bytes=0 - 1", 10, malformed, {}},
    {"bytes=0x10-", 100, malformed, {}},
    // a malformed piece spoils the whole header, even after good ones
    {"bytes=0-1,x", 10, malformed, {}},
    // numbers too large for a file offset
    {"bytes=9223372036854775808-", 10, malformed, {}},
    {"bytes=00000000009223372036854775808-", 10, malformed, {}},
    {"bytes=0-99999999999999999999", 10, malformed, {}},
    {"bytes=-18446744073709551616", 10, malformed, {}},
};

// The summary a single-range answer is planned from tells the same as the full list.
TEST(ParseRange, FollowsTheByteRangeRules) {
  for (const RangeCase& c : kRangeCases) {
    SCOPED_TRACE(std::string("Range: ") + c.header + " size " + std::to_string(c.size));
    RangeSet got = parse_range(c.header, c.size);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.ranges, c.ranges);
    RangeSummary summary = summarise_range(c.header, c.size);
    EXPECT_EQ(summary.status, c.status);
    EXPECT_EQ(summary.count, c.ranges.size());
    if (!c.ranges.empty()) {
      EXPECT_EQ(summary.first, c.ranges.front());
    }
    EXPECT_EQ(summary.exceeds_size, exceeds_size(c.ranges, c.size));
  }
}

TEST(ExceedsSize, ComparesTheSumOfLengthsWithTheSize) {
  using Ranges = std::vector<ByteRange>;
  EXPECT_FALSE(exceeds_size(Ranges{}, 0));
  EXPECT_FALSE(exceeds_size(Ranges{{0, 10}}, 10));
  EXPECT_FALSE(exceeds_size(Ranges{{0, 5}, {5, 5}}, 10));
  EXPECT_TRUE(exceeds_size(Ranges{{0, 6}, {4, 5}}, 10));
  // Sums that would wrap a 64-bit counter still count as too many.
  const std::uint64_t big = std::uint64_t(1) << 63;
  EXPECT_TRUE(exceeds_size(Ranges{{0, big}, {0, big}, {0, big}}, big));
}

// More ranges than are held inline move to the heap in order.
TEST(ParseRange, ManyRangesKeepTheirOrder) {
  RangeSet got = parse_range("bytes=0-0,2-2,4-4,6-6,8-8,10-10", 100);
  ASSERT_EQ(got.status, RangeStatus::ok);
  std::vector<ByteRange> expected{{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}, {10, 1}};
  EXPECT_EQ(got.ranges, expected);
  RangeSet copy = got;
  EXPECT_EQ(copy.ranges, expected);
}

}  // namespace
}  // namespace files
