// Float constants to doubles: the cases where a conversion that is merely close rounds wrong
// (halfway points, long mantissas, subnormals, the edges of the range, hexadecimal forms),
// the midpoints between neighbouring doubles written out exactly, and random text against the
// standard library's correctly rounded from_chars.
#include "tmpl/float_parse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tmpl/page_runner.h"

namespace {

constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMin = std::numeric_limits<double>::min();
constexpr double kTiniest = std::numeric_limits<double>::denorm_min();

// "DIGITSeEXP" or "0xHEXpEXP" split the way the literal parser hands them over.
std::optional<double> convert(std::string_view text) {
  const bool hex = text.starts_with("0x");
  if (hex) text.remove_prefix(2);
  const std::size_t at = text.find(hex ? 'p' : 'e');
  const std::string_view digits = text.substr(0, at);
  const std::int64_t exponent =
      at == std::string_view::npos ? 0 : std::stoll(std::string(text.substr(at + 1)));
  return hex ? tmpl::hex_to_double(digits, exponent) : tmpl::decimal_to_double(digits, exponent);
}

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

TEST(FloatParse, RoundsToNearestWithTiesToEven) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"000", 0.0},
      {"0e999999", 0.0},
      {"1", 1.0},
      {"0001e0", 1.0},
      {"1e-1", 0.1},
      {"3e-1", 0.3},
      {"15e-1", 1.5},
      {"1e22", 1e22},
      {"1e23", 1e23},  // the first power of ten no double holds
      {"314159265358979323846e-20", 3.14159265358979323846},
      // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2: the even one wins. 2^53 + 3 goes up.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"90071992547409930000000000000000000000000000001e-31", 9007199254740994.0},
      {"90071992547409929999999999999999999999999999999e-31", 9007199254740992.0},
      // Just under and over the value halfway between 1 and the next double up.
      {"10000000000000001110223024625156540423631668090820312499999e-58", 1.0},
      {"100000000000000011102230246251565404236316680908203125e-53", 1.0},
      {"100000000000000011102230246251565404236316680908203125000001e-59", 1.0 + 0x1p-52},
      // The range's edges: DBL_MAX, the halfway point past it, and beyond.
      {"17976931348623157e292", kMax},
      {"17976931348623158e292", kMax},
      // 2^1024 - 2^970 lies halfway between DBL_MAX (odd) and 2^1024: from there on it overflows.
      {"1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179"
       "7758720709633028641669288791094655554785194040263065748867150582068190890200070838367627385"
       "4845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342"
       "711559699508093042880177904174497791",
       kMax},
      {"1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179"
       "7758720709633028641669288791094655554785194040263065748867150582068190890200070838367627385"
       "4845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342"
       "711559699508093042880177904174497792",
       std::nullopt},
      {"1e309", std::nullopt},
      {"1e100000000", std::nullopt},
      {"22250738585072014e-324", kMin},
      {"22250738585072011e-324", kMin - kTiniest},  // the largest subnormal
      {"49406564584124654e-340", kTiniest},
      // Half the smallest subnormal, 2^-1075, is 2.4703282292062327208...e-324.
      {"24703282292062327e-340", 0.0},
      {"24703282292062328e-340", kTiniest},
      {"1e-400", 0.0},
      {"1e-100000000", 0.0},
      // Digits far past the 800 kept still tip a value that would otherwise sit exactly halfway.
      {"9007199254740993" + repeat('0', 1000) + "1e-1001", 9007199254740994.0},
      {"9007199254740993" + repeat('0', 1000) + "e-1000", 9007199254740992.0},
      {"1" + repeat('0', 1000) + "1e-1001", 1.0},
      {"0x0", 0.0},
      {"0x1p0", 1.0},
      {"0x1Fp-4", 1.9375},
      {"0x1fffffffffffffp-52", 2.0 - 0x1p-52},
      // 1 and the next double up, the halfway point between them, and just past it.
      {"0x10000000000000p-52", 1.0},
      {"0x100000000000008p-56", 1.0},
      {"0x100000000000018p-56", 1.0 + 0x1p-51},
      {"0x10000000000000800000001p-88", 1.0 + 0x1p-52},
      {"0x1fffffffffffff8p-56", 2.0},  // halfway to 2 from below: 2 is even
      {"0x1fffffffffffffp971", kMax},
      {"0x1fffffffffffff8p967", std::nullopt},  // halfway past DBL_MAX rounds to infinity
      {"0x1p1024", std::nullopt},
      {"0x1p-1074", kTiniest},
      {"0x1p-1075", 0.0},
      {"0x3p-1075", 2 * kTiniest},
      {"0x18p-1079", kTiniest},
      {"0x1000000000000000001p-1147", kTiniest},
      {"0x1p-1076", 0.0},
      {"0x1p-100000000", 0.0},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = convert(c.text);
    SCOPED_TRACE(c.text.substr(0, 80));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? *got : 0.0);
    if (c.want) {
      EXPECT_EQ(*got, *c.want) << std::hexfloat << *got << " want " << *c.want;
    }
  }
}

// The exact decimal digits and exponent of odd × 2^power.
struct Exact {
  std::string digits;  // most significant first
  std::int64_t exponent;
};

Exact exact_decimal(std::uint64_t odd, int power) {
  std::string digits = std::to_string(odd);
  auto multiply = [&digits](int factor) {
    int carry = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
      const int product = (digits[i] - '0') * factor + carry;
      digits[i] = static_cast<char>('0' + product % 10);
      carry = product / 10;
    }
    if (carry != 0) digits.insert(digits.begin(), static_cast<char>('0' + carry));
  };
  // 2^-k = 5^k × 10^-k.
  for (int i = 0; i < std::abs(power); ++i) multiply(power < 0 ? 5 : 2);
  return {digits, power < 0 ? power : 0};
}

// digits + 1 (`up`) or - 1 in the last place; the digits must not be all zeros.
std::string nudge(std::string digits, bool up) {
  const char wraps = up ? '9' : '0';
  std::size_t i = digits.size();
  while (digits[--i] == wraps) digits[i] = up ? '0' : '9';
  digits[i] = static_cast<char>(digits[i] + (up ? 1 : -1));
  return digits;
}

TEST(FloatParse, MidpointsBetweenNeighboursWrittenOutExactly) {
  // For doubles across the range, subnormals included: the exact point halfway to the next
  // double goes to the even one of the two, a hair under it down, a hair over it up.
  std::mt19937_64 random(19);
  int checked = 0;
  for (int exponent = -1074; exponent <= 970; exponent += 7) {
    for (int round = 0; round < 3; ++round) {
      // A normal double's 53-bit significand, or a subnormal's shorter one at the bottom.
      std::uint64_t significand = random() >> 11;
      if (exponent > -1074) significand |= std::uint64_t{1} << 52;
      if (significand == 0) significand = 1;
      const double low = std::ldexp(static_cast<double>(significand), exponent);
      const double high = std::nextafter(low, kMax * 2);
      const double even = (significand & 1) == 0 ? low : high;
      const Exact mid = exact_decimal(2 * significand + 1, exponent - 1);
      SCOPED_TRACE(std::to_string(significand) + " x 2^" + std::to_string(exponent));
      EXPECT_EQ(tmpl::decimal_to_double(mid.digits, mid.exponent), even);
      EXPECT_EQ(tmpl::decimal_to_double(nudge(mid.digits + "000", false), mid.exponent - 3), low);
      EXPECT_EQ(tmpl::decimal_to_double(nudge(mid.digits + "000", true), mid.exponent - 3), high);
      ++checked;
    }
  }
  EXPECT_GT(checked, 800);
}

#if defined(__cpp_lib_to_chars)
TEST(FloatParse, AgreesWithTheStandardConversionOnRandomText) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 20000; ++i) {
    const std::size_t length = 1 + random() % (i % 10 == 0 ? 60 : 20);
    std::string digits;
    for (std::size_t d = 0; d < length; ++d) digits += static_cast<char>('0' + random() % 10);
    const int exponent = static_cast<int>(random() % 700) - 360 - static_cast<int>(length);
    const std::string text = digits + "e" + std::to_string(exponent);
    double want = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), want);
    const std::optional<double> got = tmpl::decimal_to_double(digits, exponent);
    SCOPED_TRACE(text);
    if (result.ec == std::errc::result_out_of_range) {
      // Out of range one way or the other: too large is refused, too small is zero.
      if (got) {
        EXPECT_EQ(*got, 0.0);
      }
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
  }
}
#endif

TEST(FloatParse, ConstantsInAPage) {
  // The literal parser hands over the digits with the point, separators and sign taken out.
  EXPECT_EQ(
      tmpl_test::run_page("{{9007199254740993.0}} {{-0x1.00000000000008p0}} {{1_0.2_5}} {{.1e1}}")
          .output,
      "9.007199254740992e+15 -1 10.25 1");
  EXPECT_EQ(tmpl_test::run_page("{{2.4703282292062328e-324}} {{-2.4703282292062327e-324}}").output,
            "5e-324 -0");
  EXPECT_EQ(tmpl_test::run_page("{{1.7976931348623159e308}}").parse_error,
            "template: T:1: illegal number syntax: \"1.7976931348623159e308\"");
}

}  // namespace
