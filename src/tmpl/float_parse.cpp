// Decimal and hexadecimal float text to double. Short decimals take one exact floating-point
// operation (Clinger's fast path); the rest divide exact big integers for 64 bits of quotient
// and round those once, so long mantissas, halfway cases and subnormals come out right.
#include "tmpl/float_parse.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tmpl {
namespace {

// A double's significand has 53 bits; the smallest subnormal is 2^-1074.
constexpr int kSignificandBits = 53;
constexpr std::int64_t kLowestBit = -1074;
constexpr std::int64_t kHighestExponent = 1023;

// Digits past this many cannot change the rounding of a double beyond "something follows"
// (a halfway point between two doubles has at most 767 significant decimal digits), so the
// rest are replaced by one non-zero digit and big integers stay small.
constexpr std::size_t kDecimalDigitsKept = 800;

// An unsigned integer of any size, 32-bit limbs, least significant first.
class BigInteger {
 public:
  explicit BigInteger(std::uint32_t value) {
    if (value != 0) limbs_.push_back(value);
  }

  bool is_zero() const { return limbs_.empty(); }

  std::size_t bit_length() const {
    if (limbs_.empty()) return 0;
    return 32 * (limbs_.size() - 1) + static_cast<std::size_t>(std::bit_width(limbs_.back()));
  }

  void multiply_add(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }

  void multiply_by_power_of_five(std::int64_t power) {
    constexpr std::uint32_t kFiveToThe13 = 1220703125;  // the largest power of 5 in 32 bits
    for (; power >= 13; power -= 13) multiply_add(kFiveToThe13, 0);
    std::uint32_t rest = 1;
    for (; power > 0; --power) rest *= 5;
    multiply_add(rest, 0);
  }

  void shift_left(std::size_t bits) {
    if (limbs_.empty() || bits == 0) return;
    const std::size_t whole = bits / 32;
    const unsigned part = static_cast<unsigned>(bits % 32);
    if (part != 0) {
      std::uint32_t carry = 0;
      for (std::uint32_t& limb : limbs_) {
        const std::uint32_t next = limb >> (32 - part);
        limb = (limb << part) | carry;
        carry = next;
      }
      if (carry != 0) limbs_.push_back(carry);
    }
    limbs_.insert(limbs_.begin(), whole, 0);
  }

  void shift_right_one() {
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << 31 : 0;
      limbs_[i] = (limbs_[i] >> 1) | high;
    }
    trim();
  }

  bool at_least(const BigInteger& other) const {
    if (limbs_.size() != other.limbs_.size()) return limbs_.size() > other.limbs_.size();
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      if (limbs_[i] != other.limbs_[i]) return limbs_[i] > other.limbs_[i];
    }
    return true;
  }

  // *this -= other, which must not be larger.
  void subtract(const BigInteger& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t difference = std::int64_t{limbs_[i]} - borrow;
      if (i < other.limbs_.size()) difference -= other.limbs_[i];
      borrow = difference < 0 ? 1 : 0;
      limbs_[i] = static_cast<std::uint32_t>(difference + (borrow << 32));
    }
    trim();
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

// (high + a fraction that is non-zero when `inexact`) × 2^exponent, rounded to the nearest
// double with ties to even; none when that is too large. `high` must be non-zero, and must
// hold more bits than a double keeps whenever it is inexact.
std::optional<double> round_to_double(std::uint64_t high, bool inexact, std::int64_t exponent) {
  const int width = std::bit_width(high);
  if (exponent + width - 1 > kHighestExponent) return std::nullopt;
  // Bits below the last one a double keeps: beyond 53 bits, or beyond 2^-1074 for subnormals.
  const std::int64_t dropped =
      std::max<std::int64_t>(width - kSignificandBits, kLowestBit - exponent);
  if (dropped <= 0) return std::ldexp(static_cast<double>(high), static_cast<int>(exponent));
  if (dropped > 64) return 0.0;  // below half the smallest subnormal
  std::uint64_t kept = dropped == 64 ? 0 : high >> dropped;
  const std::uint64_t rest = dropped == 64 ? high : high & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  if (rest > half || (rest == half && (inexact || (kept & 1) != 0))) ++kept;
  const double value = std::ldexp(static_cast<double>(kept), static_cast<int>(exponent + dropped));
  if (std::isinf(value)) return std::nullopt;
  return value;
}

// numerator / denominator × 2^exponent, both non-zero, through the quotient's top 64 bits.
std::optional<double> divide_to_double(BigInteger numerator, BigInteger denominator,
                                       std::int64_t exponent) {
  // Scaled so the quotient lies in [2^62, 2^64).
  const std::int64_t scale = 63 - (static_cast<std::int64_t>(numerator.bit_length()) -
                                   static_cast<std::int64_t>(denominator.bit_length()));
  if (scale > 0) numerator.shift_left(static_cast<std::size_t>(scale));
  if (scale < 0) denominator.shift_left(static_cast<std::size_t>(-scale));
  denominator.shift_left(63);
  std::uint64_t quotient = 0;
  for (int bit = 63; bit >= 0; --bit) {
    if (numerator.at_least(denominator)) {
      numerator.subtract(denominator);
      quotient |= std::uint64_t{1} << bit;
    }
    denominator.shift_right_one();
  }
  return round_to_double(quotient, !numerator.is_zero(), exponent - scale);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::string_view without_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

// Exactly representable: every integer up to 2^53 and every power of ten up to 10^22, so one
// multiplication or division rounds once, correctly.
std::optional<double> exact_operands(std::string_view digits, std::int64_t exponent) {
  constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (digits.size() > 15 || exponent < -22 || exponent > 22) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  const double mantissa = static_cast<double>(value);
  const double power = kPowersOfTen[exponent < 0 ? -exponent : exponent];
  return exponent < 0 ? mantissa / power : mantissa * power;
}

}  // namespace

std::optional<double> decimal_to_double(std::string_view digits, std::int64_t exponent) {
  digits = without_leading_zeros(digits);
  if (digits.empty()) return 0.0;
  const std::size_t last = digits.find_last_not_of('0');
  exponent += static_cast<std::int64_t>(digits.size() - 1 - last);
  digits = digits.substr(0, last + 1);
  // The value lies in [10^leading, 10^(leading+1)): DBL_MAX is about 1.8e308, and anything
  // under 1e-325 is below half the smallest subnormal (about 4.9e-324).
  const std::int64_t leading = exponent + static_cast<std::int64_t>(digits.size()) - 1;
  if (leading > 308) return std::nullopt;
  if (leading < -325) return 0.0;
  if (const std::optional<double> quick = exact_operands(digits, exponent)) return quick;

  bool truncated = false;
  if (digits.size() > kDecimalDigitsKept) {
    // The last digit is not zero, so the dropped part is not either.
    exponent += static_cast<std::int64_t>(digits.size() - kDecimalDigitsKept - 1);
    digits = digits.substr(0, kDecimalDigitsKept);
    truncated = true;
  }
  BigInteger numerator(0);
  for (const char c : digits) numerator.multiply_add(10, static_cast<std::uint32_t>(c - '0'));
  if (truncated) numerator.multiply_add(10, 1);
  // 10^e = 5^e × 2^e: the fives join the numerator or the denominator, the twos the exponent.
  BigInteger denominator(1);
  if (exponent >= 0) {
    numerator.multiply_by_power_of_five(exponent);
  } else {
    denominator.multiply_by_power_of_five(-exponent);
  }
  return divide_to_double(std::move(numerator), std::move(denominator), exponent);
}

std::optional<double> hex_to_double(std::string_view digits, std::int64_t exponent) {
  digits = without_leading_zeros(digits);
  if (digits.empty()) return 0.0;
  const std::int64_t bits = 4 * static_cast<std::int64_t>(digits.size() - 1) +
                            std::bit_width(static_cast<unsigned>(hex_digit_value(digits[0])));
  // The value lies in [2^leading, 2^(leading+1)).
  const std::int64_t leading = exponent + bits - 1;
  if (leading > kHighestExponent) return std::nullopt;
  if (leading < kLowestBit - 2) return 0.0;
  // Sixteen digits hold at least 61 bits, more than a double keeps; the rest only say whether
  // anything follows.
  const std::size_t taken = std::min<std::size_t>(digits.size(), 16);
  std::uint64_t high = 0;
  for (std::size_t i = 0; i < taken; ++i) {
    high = high << 4 | static_cast<std::uint64_t>(hex_digit_value(digits[i]));
  }
  const bool inexact = digits.substr(taken).find_first_not_of('0') != std::string_view::npos;
  return round_to_double(high, inexact,
                         exponent + 4 * static_cast<std::int64_t>(digits.size() - taken));
}

}  // namespace tmpl
