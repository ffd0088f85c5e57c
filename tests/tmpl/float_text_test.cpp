// The shortest float form: that it reads back, is shortest, picks its form by the decimal
// exponent, and is what every printing path uses.
#include "tmpl/float_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/printf.h"
#include "tmpl/value.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string shortest(double f) {
  std::array<char, tmpl::kShortestFloatMax> buf{};
  const std::size_t n = tmpl::format_shortest_float(f, buf.data());
  EXPECT_LE(n, buf.size());
  return std::string(buf.data(), n);
}

// The decimal exponent read off the text itself: after the 'e', or from where the first
// significant digit stands relative to the point.
int decimal_exponent(std::string_view text) {
  if (const std::size_t e = text.find('e'); e != std::string_view::npos) {
    return std::atoi(std::string(text.substr(e + 1)).c_str());
  }
  const std::size_t point = std::min(text.find('.'), text.size());
  const std::size_t first = text.find_first_of("123456789");
  if (first == std::string_view::npos) return 0;
  return first < point ? static_cast<int>(point - first) - 1
                       : static_cast<int>(point) - static_cast<int>(first);
}

// From the first nonzero digit to the last: "100000" has one, "0.0012" two.
int significant_digits(std::string_view text) {
  const std::string_view mantissa = text.substr(0, text.find('e'));
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 1;
  const std::size_t last = mantissa.find_last_of("123456789");
  int n = 0;
  for (char c : mantissa.substr(first, last - first + 1)) n += c != '.';
  return n;
}

bool reads_back(const std::string& text, double f) {
  const double back = std::strtod(text.c_str(), nullptr);
  return std::memcmp(&back, &f, sizeof f) == 0;
}

void expect_shortest_g(double f) {
  const std::string text = shortest(f);
  SCOPED_TRACE(text);
  ASSERT_TRUE(reads_back(text, f));
  // One digit fewer, correctly rounded, must not read back, or the form was not the shortest.
  const int digits = significant_digits(text);
  if (digits > 1) {
    char fewer[64];
    std::snprintf(fewer, sizeof fewer, "%.*e", digits - 2, f);
    EXPECT_FALSE(reads_back(fewer, f)) << fewer;
  }
  const int exponent = decimal_exponent(text);
  const bool exponent_form = text.find('e') != std::string::npos;
  EXPECT_EQ(exponent_form, exponent < -4 || exponent >= 6);
  if (exponent_form) {
    // "d.ddde±dd": one digit before the point, a signed exponent of at least two digits.
    const std::size_t e = text.find('e');
    const std::size_t lead = text[0] == '-' ? 1 : 0;
    EXPECT_TRUE(e == lead + 1 || text[lead + 1] == '.');
    EXPECT_TRUE(text[e + 1] == '+' || text[e + 1] == '-');
    EXPECT_GE(text.size() - e - 2, 2u);
  }
}

TEST(FloatText, SpecialValues) {
  struct Case {
    double f;
    std::string_view want;
  };
  for (const Case& c : {Case{kInf, "+Inf"},
                        {-kInf, "-Inf"},
                        {kNaN, "NaN"},
                        {0.0, "0"},
                        {-0.0, "-0"},
                        {std::numeric_limits<double>::denorm_min(), "5e-324"},
                        {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
                        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"}}) {
    EXPECT_EQ(shortest(c.f), c.want);
  }
}

TEST(FloatText, ShortestDigitsAndFormAroundEachSwitch) {
  // Both sides of every power of ten near where the form changes, and far beyond.
  for (int e = -10; e <= 25; ++e) {
    for (const double p : {std::pow(10.0, e), -std::pow(10.0, e)}) {
      expect_shortest_g(p);
      expect_shortest_g(std::nextafter(p, 0.0));
      expect_shortest_g(std::nextafter(p, p * 2));
    }
  }
}

TEST(FloatText, ShortestDigitsAndFormForRandomBitPatterns) {
  std::mt19937_64 random(20240601);
  for (int i = 0; i < 100'000; ++i) {
    const std::uint64_t bits = random();
    double f = 0;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    expect_shortest_g(f);
    if (HasFailure()) return;  // one report, not thousands
  }
}

// A bare action, print, println and printf's %v and %g all show a float the same way.
TEST(FloatText, EveryPrintingPathAgrees) {
  std::vector<tmpl::Value> values;
  for (const double f : {1e6, 1234567.0, 123456.0, 1e-5, 0.25, -0.0, kInf, -kInf, kNaN}) {
    values.push_back(tmpl::Value::of_float(f));
  }
  values.push_back(tmpl::Value::of_complex(1e6, -kInf));
  values.push_back(tmpl::Value::of_complex(-0.0, kNaN));
  for (const tmpl::Value& v : values) {
    std::string bare;
    tmpl::append_value(bare, v);
    SCOPED_TRACE(bare);
    std::string print;
    std::string println;
    std::string v_verb;
    std::string g_verb;
    tmpl::append_print(print, {&v, 1});
    tmpl::append_println(println, {&v, 1});
    tmpl::append_printf(v_verb, "%v", {&v, 1});
    tmpl::append_printf(g_verb, "%g", {&v, 1});
    EXPECT_EQ(print, bare);
    EXPECT_EQ(println, bare + "\n");
    EXPECT_EQ(v_verb, bare);
    EXPECT_EQ(g_verb, bare);
  }
}

}  // namespace
