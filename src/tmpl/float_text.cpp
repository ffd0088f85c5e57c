// Float-to-text: shortest decimal digits, %g's choice between positional and exponent form,
// and the fixed, scientific, binary and hex forms of printf's float verbs.
#include "tmpl/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tmpl {
namespace {

// %g switches to an exponent from this decimal exponent on when no precision is given.
constexpr int kShortestExponentFrom = 6;

// Writes no terminator and returns the byte count, so that callers can move their output cursor on
// by it. The caller must have made room.
std::size_t copy_text(std::string_view s, char* out) {
  std::memcpy(out, s.data(), s.size());
  return s.size();
}

std::size_t format_special_float(double f, char* out) {
  // NaN is tested first because it compares false with zero and would otherwise come out as
  // "-Inf".
  if (std::isnan(f)) return copy_text("NaN", out);
  return copy_text(f > 0 ? "+Inf" : "-Inf", out);
}

// A finite float as its shortest significant digits: f = ±d.ddd × 10^exponent.
struct Decimal {
  bool negative = false;
  // Digits without point or terminator; `count` says how many are in use. The exponent belongs to
  // the first digit, so 1234.5 is "12345" with count 5 and exponent 3, and zero is "0" with
  // exponent 0.
  char digits[24] = {};
  std::size_t count = 0;
  int exponent = 0;
};

// Without a precision, std::to_chars picks the fewest digits that read back as the same double.
// Scientific form puts the point after the first digit, so dropping it leaves the bare digits, and
// the exponent is read from what follows the 'e'.
Decimal shortest_decimal(double f) {
  Decimal d;
  char sci[40];
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
  if (ec != std::errc()) {  // cannot happen for a finite double in this much room
    d.digits[d.count++] = '0';
    return d;
  }
  // "-d.ddde±x"
  const char* p = sci;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  // std::from_chars does not accept a leading '+', so that sign is stepped over; a '-' is left for
  // it to read.
  std::from_chars(p + 1 + (p[1] == '+'), end, d.exponent);
  return d;
}

// "d.ddde±dd": the exponent has a sign and at least two digits.
char* write_exponent_form(const Decimal& d, char* o) {
  *o++ = d.digits[0];
  if (d.count > 1) {
    *o++ = '.';
    o += copy_text({d.digits + 1, d.count - 1}, o);
  }
  *o++ = 'e';
  *o++ = d.exponent < 0 ? '-' : '+';
  const int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
  // One-digit exponents are padded, so 7 prints as "07". The magnitude has at most three digits
  // for a double, which fits the four bytes given below.
  if (magnitude < 10) *o++ = '0';
  return std::to_chars(o, o + 4, magnitude).ptr;
}

// Places the point by the exponent of the first digit: "12" with exponent -3 becomes 0.0012, "12"
// with exponent 3 becomes 1200, and "12345" with exponent 2 becomes 123.45. A whole number gets no
// point.
char* write_positional_form(const Decimal& d, char* o) {
  if (d.exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    // The zero before the point stands for exponent 0, so exponent -3 needs two more zeros, for -1
    // and -2.
    for (int i = -1; i > d.exponent; --i) *o++ = '0';
    return o + copy_text({d.digits, d.count}, o);
  }
  const auto integer_digits = static_cast<std::size_t>(d.exponent) + 1;
  if (d.count <= integer_digits) {
    o += copy_text({d.digits, d.count}, o);
    for (std::size_t i = d.count; i < integer_digits; ++i) *o++ = '0';
    return o;
  }
  o += copy_text({d.digits, integer_digits}, o);
  *o++ = '.';
  return o + copy_text({d.digits + integer_digits, d.count - integer_digits}, o);
}

struct FloatBits {
  bool negative;
  // Holds the leading 1 as bit 52 for normal numbers; for subnormals and zero that bit is clear.
  std::uint64_t mantissa;
  int exponent;  // unbiased: the value is mantissa * 2^(exponent - 52)
};

FloatBits float_bits(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  FloatBits b{(bits >> 63) != 0, bits & ((std::uint64_t{1} << 52) - 1),
              static_cast<int>((bits >> 52) & 0x7FF)};
  if (b.exponent == 0) {
    // Subnormals share the scale of the smallest normal numbers, whose stored exponent is 1, but
    // have no implicit leading 1.
    b.exponent = 1;  // subnormal
  } else {
    b.mantissa |= std::uint64_t{1} << 52;
  }
  b.exponent -= 1023;
  return b;
}

void append_decimal(std::string& out, std::int64_t x) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
}

// "-ddddp±ddd": the mantissa and binary exponent in decimal.
void append_binary_float(std::string& out, double v) {
  const FloatBits b = float_bits(v);
  if (b.negative) out += '-';
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, b.mantissa).ptr);
  out += 'p';
  // The mantissa is printed as a whole number, so its 52 fraction bits come off the exponent: 1.0
  // prints as 4503599627370496p-52.
  const int exponent = b.exponent - 52;
  if (exponent >= 0) out += '+';
  append_decimal(out, exponent);
}

// "-0x1.yyyyp±dd", rounded to `prec` hex digits when prec >= 0.
void append_hex_float(std::string& out, double v, int prec, bool upper) {
  const std::string_view hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  FloatBits b = float_bits(v);
  std::uint64_t mant = b.mantissa;
  int exp = mant == 0 ? 0 : b.exponent;
  // With the leading bit at 60, the 52 fraction bits fill whole hex digits from bit 59 down, and
  // each later shift by four brings the next digit to bits 60 to 63.
  mant <<= 60 - 52;  // leading 1, if any, at bit 60
  // Subnormals are shifted up until they too start with 1, with the exponent lowered to match.
  // Zero has no bit to find and must be kept out of the loop.
  while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  // Fifteen digits cover all 60 bits below the leading one, so from there on nothing is dropped
  // and there is nothing to round.
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec) * 4;
    // The bits about to be dropped, moved up so that exactly half a unit of the last kept digit is
    // 2^59.
    const std::uint64_t extra = (mant << shift) & ((std::uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Rounds ties to even: with `extra` exactly half, the comparison succeeds only if the low bit
    // of `mant` is set. At precision 0, 1.5 has mant 1 and extra 2^59, so it rounds up to 2.
    if ((extra | (mant & 1)) > (std::uint64_t{1} << 59)) ++mant;
    mant <<= 60 - shift;
    // Rounding carried into a second integer bit. Halving and raising the exponent restores the
    // single leading 1, so 1.5 at precision 0 ends as 0x1p+01.
    if ((mant & (std::uint64_t{1} << 61)) != 0) {
      mant >>= 1;
      ++exp;
    }
  }
  if (b.negative) out += '-';
  out += '0';
  out += upper ? 'X' : 'x';
  out += static_cast<char>('0' + ((mant >> 60) & 1));
  // Pushes the leading bit out of the word and brings the first fraction digit into place.
  mant <<= 4;
  // Without a precision, digits stop once the remaining bits are zero, so 1.5 gives 0x1.8p+00.
  // With one, the loop below pads with zeros.
  if (prec < 0 && mant != 0) {
    out += '.';
    for (; mant != 0; mant <<= 4) out += hex[(mant >> 60) & 15];
  } else if (prec > 0) {
    out += '.';
    for (int i = 0; i < prec; ++i, mant <<= 4) out += hex[(mant >> 60) & 15];
  }
  out += upper ? 'P' : 'p';
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  append_decimal(out, exp);
}

// Writes straight into the string: grow it to an upper bound, convert in place, then cut it back
// to what was used. A negative `prec` selects the overload that gives the shortest digits that
// read back.
void append_to_chars(std::string& out, double v, std::chars_format format, int prec) {
  // Room for 309 integer digits, the point, the digits asked for and an exponent.
  const std::size_t start = out.size();
  out.resize(start + 340 + static_cast<std::size_t>(prec < 0 ? 0 : prec));
  char* first = out.data() + start;
  char* last = out.data() + out.size();
  const auto result = prec < 0 ? std::to_chars(first, last, v, format)
                               : std::to_chars(first, last, v, format, prec);
  // On failure the string returns to its old length, leaving no half-written text.
  out.resize(result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - out.data()) : start);
}

// Starts at `from` so that text already in the string before this call keeps its case.
void uppercase_exponent(std::string& out, std::size_t from) {
  for (std::size_t i = from; i < out.size(); ++i) {
    if (out[i] == 'e') out[i] = 'E';
  }
}

}  // namespace

std::size_t format_shortest_float(double f, char* out) {
  if (!std::isfinite(f)) return format_special_float(f, out);
  const Decimal d = shortest_decimal(f);
  char* o = out;
  if (d.negative) *o++ = '-';
  const bool exponent_form = d.exponent < -4 || d.exponent >= kShortestExponentFrom;
  // Both forms fit kShortestFloatMax. The exponent form needs at most a sign, 17 digits, a point
  // and five bytes such as "e-308", 24 in all; the positional form at exponent -4 needs a sign,
  // "0.", three zeros and 17 digits, 23.
  o = exponent_form ? write_exponent_form(d, o) : write_positional_form(d, o);
  return static_cast<std::size_t>(o - out);
}

void append_float_verb(std::string& out, double f, char verb, int prec) {
  // Infinities and NaN look the same for every verb and precision, and must be caught before the
  // bit-level forms, which take the value as finite.
  if (!std::isfinite(f)) {
    char buf[8];
    out.append(buf, format_special_float(f, buf));
    return;
  }
  const std::size_t from = out.size();
  switch (verb) {
    case 'v':
    case 'g':
    case 'G':
      if (prec < 0) {
        char buf[kShortestFloatMax];
        out.append(buf, format_shortest_float(f, buf));
      } else {
        // Here the precision counts significant digits, and zero is taken as one.
        append_to_chars(out, f, std::chars_format::general, prec == 0 ? 1 : prec);
      }
      break;
    case 'e':
    case 'E':
      append_to_chars(out, f, std::chars_format::scientific, prec);
      break;
    case 'f':
    case 'F':
      append_to_chars(out, f, std::chars_format::fixed, prec);
      break;
    case 'b':
      append_binary_float(out, f);
      break;
    case 'x':
    case 'X':
      append_hex_float(out, f, prec, verb == 'X');
      break;
    default:
      break;
  }
  // 'X' is absent because append_hex_float chooses its own case.
  if (verb == 'G' || verb == 'E') uppercase_exponent(out, from);
}

}  // namespace tmpl
