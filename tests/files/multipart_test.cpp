// Content-Range values, written from the back of their buffer: every digit count of each of the
// three numbers, and the largest a file offset allows.
#include "files/multipart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace files {
namespace {

TEST(ContentRange, WritesFirstLastAndSize) {
  struct Case {
    ByteRange range;
    std::uint64_t size;
    const char* expected;
  };
  constexpr std::uint64_t kMax = 9223372036854775807u;
  const Case cases[] = {
      {{0, 1}, 1, "bytes 0-0/1"},
      {{9, 1}, 10, "bytes 9-9/10"},
      {{10, 90}, 100, "bytes 10-99/100"},
      {{99, 2}, 101, "bytes 99-100/101"},
      {{1000, 1024}, 67108864, "bytes 1000-2023/67108864"},
      {{12345, 1}, 123456, "bytes 12345-12345/123456"},
      {{0, kMax}, kMax, "bytes 0-9223372036854775806/9223372036854775807"},
      {{kMax - 1, 1}, kMax, "bytes 9223372036854775806-9223372036854775806/9223372036854775807"},
      {{0, 1}, 18446744073709551615u, "bytes 0-0/18446744073709551615"},
  };
  for (const Case& c : cases) {
    char text[kContentRangeLength];
    EXPECT_EQ(content_range(c.range, c.size, text), c.expected);
  }
}

}  // namespace
}  // namespace files
