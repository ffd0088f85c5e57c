// Number and string constants. Integers must fit 64 bits; floats must be finite (an underflow
// reads as zero, as the standard conversions do).
#include "tmpl/literal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "tmpl/escape.h"
#include "tmpl/float_parse.h"
#include "tmpl/lexer.h"

namespace tmpl {
namespace {

// Anything that is not a hex digit gives 99, above every base used here, so one test against the
// base refuses foreign characters and digits too large for it alike.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// `rest` is a view into the caller's text. At most one sign is taken off: "--5" leaves "-5", and
// its '-' then fails in take_digits.
struct Sign {
  bool negative;
  std::string_view rest;
};

Sign split_sign(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) return {s[0] == '-', s.substr(1)};
  return {false, s};
}

// Digits of `base` with single underscores between them (or right after a base prefix,
// `prefixed`); appends the digits without underscores.
bool take_digits(std::string_view s, int base, bool prefixed, std::string& digits) {
  // Treating the prefix as a preceding digit lets 0x_1 through, while a plain _1 is refused at its
  // first character.
  bool previous_digit = prefixed;
  for (const char c : s) {
    if (c == '_') {
      // An underscore needs a digit just before it, so 1__2 fails at the second one.
      if (!previous_digit) return false;
      previous_digit = false;
      continue;
    }
    if (digit_value(c) >= base) return false;
    digits += c;
    previous_digit = true;
  }
  // A trailing underscore leaves previous_digit false. The empty test catches a bare "0x", where
  // previous_digit still holds its starting value of true; it relies on the caller passing in an
  // empty string.
  return previous_digit && !digits.empty();
}

// Overflow is kept apart from bad syntax because parse_number words the two errors differently;
// parse_real tries parse_float after either.
enum class IntResult { ok, syntax, overflow };

// Writes `out` only when the result is ok. The magnitude is gathered unsigned first and the sign
// applied last, since the two signs have different limits.
IntResult parse_integer(std::string_view text, std::int64_t& out) {
  const Sign sign = split_sign(text);
  std::string_view s = sign.rest;
  int base = 10;
  bool prefixed = false;
  // A lone "0" is too short to enter here and stays decimal.
  if (s.size() >= 2 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X') base = 16;
    if (p == 'o' || p == 'O') base = 8;
    if (p == 'b' || p == 'B') base = 2;
    if (base != 10) {
      s.remove_prefix(2);
      prefixed = true;
    } else {
      // So 017 is read as the digits 17 in base 8, giving 15, and 08 is a syntax error because 8
      // is not below the base.
      base = 8;  // a leading 0 alone means octal
      s.remove_prefix(1);
      prefixed = true;
    }
  }
  std::string digits;
  if (!take_digits(s, base, prefixed, digits)) return IntResult::syntax;
  std::uint64_t magnitude = 0;
  for (const char c : digits) {
    const auto d = static_cast<std::uint64_t>(digit_value(c));
    // Tested before multiplying, because unsigned arithmetic would wrap silently: magnitude * base
    // + d fits exactly when magnitude is at most (max - d) / base.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / static_cast<unsigned>(base)) {
      return IntResult::overflow;
    }
    magnitude = magnitude * static_cast<unsigned>(base) + d;
  }
  // The negative side reaches one further than the positive: -9223372036854775808 is accepted,
  // 9223372036854775808 is an overflow.
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (sign.negative) {
    if (magnitude > limit) return IntResult::overflow;
    // A magnitude of 2^63 has no positive int64 to negate, so the minimum is given directly.
    out = magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                             : -static_cast<std::int64_t>(magnitude);
  } else {
    if (magnitude >= limit) return IntResult::overflow;
    out = static_cast<std::int64_t>(magnitude);
  }
  return IntResult::ok;
}

bool has_float_syntax(std::string_view text) {
  const std::string_view s = split_sign(text).rest;
  // In hexadecimal 'e' is a digit, so only 'p' marks a float: 0x1e is the integer 30, while 1e3 is
  // a float.
  const bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  return s.find_first_of(hex ? "pP" : ".eE") != std::string_view::npos;
}

// Expects decimal digits after an optional sign, which take_digits has already checked. Capping at
// every step keeps the product within 64 bits however long the exponent is: 99999999999 becomes
// 100000000.
std::int64_t saturating_exponent(std::string_view digits) {
  const Sign sign = split_sign(digits);
  std::int64_t value = 0;
  for (const char c : sign.rest)
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 100'000'000);
  return sign.negative ? -value : value;
}

// A float in decimal or hexadecimal (with a 'p' exponent) form, underscores between digits.
std::optional<double> parse_float(std::string_view text) {
  const Sign sign = split_sign(text);
  std::string_view s = sign.rest;
  const bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  const std::size_t exponent_at = s.find_first_of(hex ? "pP" : "eE");
  // Hexadecimal needs its 'p' exponent here, so an integer such as 0x10 is not accepted as a
  // float.
  if (hex && exponent_at == std::string_view::npos) return std::nullopt;
  const std::string_view mantissa = s.substr(0, exponent_at);
  const std::size_t point = mantissa.find('.');
  const int base = hex ? 16 : 10;
  std::string integer_digits;
  std::string fraction_digits;
  const std::string_view integer_part = mantissa.substr(0, point);
  // take_digits refuses empty input, so an empty side is skipped instead: both "5." and ".5" are
  // valid.
  if (!integer_part.empty() && !take_digits(integer_part, base, hex, integer_digits)) {
    return std::nullopt;
  }
  if (point != std::string_view::npos) {
    const std::string_view fraction = mantissa.substr(point + 1);
    if (!fraction.empty() && !take_digits(fraction, base, false, fraction_digits)) {
      return std::nullopt;
    }
  }
  // With no digits on either side, as in "." or "e5", there is no number.
  if (integer_digits.empty() && fraction_digits.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (exponent_at != std::string_view::npos) {
    const std::string_view exp_text = s.substr(exponent_at + 1);
    std::string exp_digits;
    const Sign exp_sign = split_sign(exp_text);
    // The exponent is decimal even after a hexadecimal mantissa. A missing one, as in "1e", fails
    // because take_digits wants at least one digit.
    if (!take_digits(exp_sign.rest, 10, false, exp_digits)) return std::nullopt;
    exponent = saturating_exponent((exp_sign.negative ? "-" : "") + exp_digits);
  }
  // The point moves into the exponent: each fraction digit is a power of the base down.
  const auto places = static_cast<std::int64_t>(fraction_digits.size());
  const std::string digits = integer_digits + fraction_digits;
  // A hex digit is four binary places, hence the factor 4. 0x1.8p1 gives digits 18 (24) and
  // exponent 1 - 4 = -3, so 24 / 8 = 3; 12.5e1 gives digits 125 and exponent 1 - 1 = 0, so 125.
  const std::optional<double> value = hex ? hex_to_double(digits, exponent - 4 * places)
                                          : decimal_to_double(digits, exponent - places);
  if (!value) return std::nullopt;  // too large for a float
  return sign.negative ? -*value : *value;
}

// A real part for a complex constant: any integer or float syntax.
std::optional<double> parse_real(std::string_view text) {
  if (has_float_syntax(text)) return parse_float(text);
  std::int64_t i = 0;
  // An integer too large for 64 bits falls through to parse_float, so a decimal part may exceed
  // the int64 range and still be read as a double.
  if (parse_integer(text, i) == IntResult::ok) return static_cast<double>(i);
  return parse_float(text);
}

int hex_value(std::string_view s) {
  int v = 0;
  for (const char c : s) {
    const int d = digit_value(c);
    if (d >= 16) return -1;
    v = v * 16 + d;
  }
  return v;
}

// One character or escape from the front of `s`, inside quotes of kind `quote`. Escapes \x and
// octal give a byte; the others a rune. Advances `s`.
bool unquote_char(std::string_view& s, char quote, char32_t& value, bool& is_byte) {
  is_byte = false;
  if (s.empty()) return false;
  if (s[0] != '\\') {
    // A bare closing quote is not a character; this is what refuses the empty constant ''.
    if (s[0] == quote) return false;
    const Rune rune = decode_rune(s);
    value = rune.value;
    s.remove_prefix(rune.size);
    return true;
  }
  if (s.size() < 2) return false;
  const char c = s[1];
  // Both bytes go before the switch, so the numeric cases find only the remaining digits in `s`. A
  // refused escape leaves `s` advanced; both callers stop there.
  s.remove_prefix(2);
  switch (c) {
    case 'a':
      value = '\a';
      return true;
    case 'b':
      value = '\b';
      return true;
    case 'f':
      value = '\f';
      return true;
    case 'n':
      value = '\n';
      return true;
    case 'r':
      value = '\r';
      return true;
    case 't':
      value = '\t';
      return true;
    case 'v':
      value = '\v';
      return true;
    case '\\':
      value = '\\';
      return true;
    case '\'':
    case '"':
      value = static_cast<unsigned char>(c);
      // Only the enclosing kind of quote may be escaped: \" fails in a character constant and \'
      // fails in a string.
      return c == quote;
    case 'x':
    case 'u':
    case 'U': {
      const std::size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      if (s.size() < n) return false;
      const int v = hex_value(s.substr(0, n));
      if (v < 0) return false;
      s.remove_prefix(n);
      value = static_cast<char32_t>(v);
      if (c == 'x') {
        is_byte = true;
        return true;
      }
      return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // The first digit is already in `c`, and exactly two more must follow: \101 runs 1, 8, 65
      // and gives the byte 65, while \7 alone is refused.
      if (s.size() < 2) return false;
      int v = c - '0';
      for (int i = 0; i < 2; ++i) {
        if (s[static_cast<std::size_t>(i)] < '0' || s[static_cast<std::size_t>(i)] > '7') {
          return false;
        }
        v = v * 8 + (s[static_cast<std::size_t>(i)] - '0');
      }
      // Three octal digits reach 511, but the result must fit a byte: \377 is the last one
      // accepted.
      if (v > 255) return false;
      s.remove_prefix(2);
      value = static_cast<char32_t>(v);
      is_byte = true;
      return true;
    }
    default:
      return false;
  }
}

bool parse_character(std::string_view text, Value& out, std::string& error) {
  std::string_view body = text.substr(1);
  char32_t value = 0;
  bool is_byte = false;
  // Only the opening quote was cut off, so after one character precisely the closing quote must
  // remain; 'ab' leaves b' and fails.
  if (!unquote_char(body, '\'', value, is_byte) || body != "'") {
    error = "malformed character constant: " + std::string(text);
    return false;
  }
  out = Value::of_int(static_cast<std::int64_t>(value));
  return true;
}

bool parse_complex(std::string_view text, Value& out, std::string& error) {
  // The real part ends where the scanner would stop; the rest is the signed imaginary part.
  const NumberScan real_scan = scan_number(text, 0);
  const std::string_view real_text = text.substr(0, real_scan.end);
  // The final -1 drops the trailing 'i'. For 1+2i the real text is "1" and this is "+2", whose
  // sign parse_real handles.
  const std::string_view imag_text = text.substr(real_scan.end, text.size() - real_scan.end - 1);
  const std::optional<double> re = real_text.ends_with('i') ? std::nullopt : parse_real(real_text);
  const std::optional<double> im = parse_real(imag_text);
  if (!re || !im) {
    error = "illegal number syntax: " + quote(text);
    return false;
  }
  out = Value::of_complex(*re, *im);
  return true;
}

}  // namespace

// Writes `out` only on success and `error` only on failure.
bool parse_number(std::string_view text, NumberForm form, Value& out, std::string& error) {
  if (form == NumberForm::character) return parse_character(text, out, error);
  if (form == NumberForm::complex) return parse_complex(text, out, error);
  // Tested before the float syntax, because 1.5i also contains a point.
  if (text.ends_with('i')) {
    if (const std::optional<double> im = parse_float(text.substr(0, text.size() - 1))) {
      out = Value::of_complex(0, *im);
      return true;
    }
  } else if (has_float_syntax(text)) {
    if (const std::optional<double> f = parse_float(text)) {
      out = Value::of_float(*f);
      return true;
    }
  } else {
    std::int64_t i = 0;
    switch (parse_integer(text, i)) {
      case IntResult::ok:
        out = Value::of_int(i);
        return true;
      case IntResult::overflow:
        error = "integer overflow: " + quote(text);
        return false;
      case IntResult::syntax:
        break;
    }
  }
  error = "illegal number syntax: " + quote(text);
  return false;
}

// The first byte picks the raw or the escaped form; the last is dropped without being compared.
// After a failure `out` may hold the part converted so far.
bool unquote(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() < 2) return false;
  const std::string_view body = text.substr(1, text.size() - 2);
  if (text[0] == '`') {
    // Carriage returns inside raw strings are dropped, so a page saved with CRLF line ends
    // yields the same constants.
    for (const char c : body) {
      if (c != '\r') out += c;
    }
    return true;
  }
  std::string_view rest = body;
  while (!rest.empty()) {
    if (rest[0] != '\\' && decode_rune(rest).size == 1) {
      out += rest[0];  // ASCII, or an invalid byte kept as it is
      rest.remove_prefix(1);
      continue;
    }
    char32_t value = 0;
    bool is_byte = false;
    if (!unquote_char(rest, '"', value, is_byte)) return false;
    if (is_byte) {
      out += static_cast<char>(value);
    } else {
      append_rune(out, value);
    }
  }
  return true;
}

}  // namespace tmpl
