#include "http/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace http {
namespace {

// Each side of every power of ten, where the digit count changes, and the extremes.
TEST(Decimal, AgreesWithToStringAtEveryDigitCount) {
  std::uint64_t power = 1;
  for (int digits = 1; digits <= 20; ++digits) {
    for (std::uint64_t n : {power - 1, power, power + 1, 2 * power + 3}) {
      char out[kMaxDecimalDigits];
      EXPECT_EQ(decimal(out, n), std::to_string(n));
    }
    if (digits < 20) power *= 10;
  }
  char out[kMaxDecimalDigits];
  EXPECT_EQ(decimal(out, UINT64_MAX), "18446744073709551615");
}

}  // namespace
}  // namespace http
