// Formatting one operand under one verb: integers in every base, runes, floats and complex
// numbers, strings quoted or in hex, with padding to the width.
#include "tmpl/verb_format.h"

#include "tmpl/escape.h"
#include "tmpl/float_text.h"

namespace tmpl {

// Callers pass width minus length unchecked: zero or less writes nothing. The fill follows
// flags.zero, so a caller that needs spaces must clear that flag first.
void VerbFormatter::write_padding(std::int64_t n) {
  if (n > 0) out_.append(static_cast<std::size_t>(n), flags.zero ? '0' : ' ');
}

void VerbFormatter::pad(std::string_view s) {
  if (!flags.wid_present || flags.wid == 0) {
    out_.append(s);
    return;
  }
  // The width counts runes, not bytes, so text outside ASCII still lines up.
  const std::int64_t width = flags.wid - static_cast<std::int64_t>(rune_count(s));
  if (!flags.minus) {
    write_padding(width);
    out_.append(s);
  } else {
    out_.append(s);
    write_padding(width);
  }
}

void VerbFormatter::fmt_integer(std::uint64_t u, int base, bool is_signed, char32_t verb,
                                bool upper) {
  const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude, 2^63, has
  // no signed form.
  if (negative) u = ~u + 1;
  std::int64_t prec = 0;
  if (flags.prec_present) {
    prec = flags.prec;
    if (prec == 0 && u == 0) {  // precision 0 and value 0 print nothing but the padding
      const bool old_zero = flags.zero;
      flags.zero = false;
      write_padding(flags.wid);
      flags.zero = old_zero;
      return;
    }
  } else if (flags.zero && !flags.minus && flags.wid_present) {
    prec = flags.wid;
    // Zero padding becomes a precision so that the zeros land after the sign: -42 at width 6 gives
    // precision 5, three zeros and "-00042". A base prefix is not counted: 255 in base 16 with '#'
    // and '0' at width 6 gives "0x0000ff".
    if (negative || flags.plus || flags.space) --prec;  // leave room for the sign
  }
  const std::string_view digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Base 2 is the longest case: a magnitude of 2^63 takes all 64 digits.
  char reversed[64];
  std::size_t n = 0;
  // The body runs at least once, so 0 still yields one digit.
  do {
    reversed[n++] = digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  std::string text;
  if (negative) {
    text += '-';
  } else if (flags.plus) {
    text += '+';
  } else if (flags.space) {
    text += ' ';
  }
  if (verb == 'O') text += "0o";
  const auto zeros = prec > static_cast<std::int64_t>(n) ? static_cast<std::size_t>(prec) - n : 0;
  if (flags.sharp) {
    if (base == 2) text += "0b";
    if (base == 16) text += upper ? "0X" : "0x";
    // Octal's leading 0 is added only if the number does not already start with one, from the
    // precision or from being 0 itself: 8 gives "010", 0 stays "0".
    if (base == 8 && zeros == 0 && reversed[n - 1] != '0') text += '0';
  }
  text.append(zeros, '0');
  while (n > 0) text += reversed[--n];
  const bool old_zero = flags.zero;
  flags.zero = false;  // zero padding was already applied as precision
  pad(text);
  flags.zero = old_zero;
}

// A precision can only raise the minimum of four digits: 10 prints as "U+000A". A negative integer
// arrives as its 64-bit two's complement, which fills all 16 places of the buffer.
void VerbFormatter::fmt_unicode(std::uint64_t u) {
  std::int64_t prec = 4;
  if (flags.prec_present && flags.prec > 4) prec = flags.prec;
  char reversed[16];
  std::size_t n = 0;
  const std::uint64_t code = u;
  do {
    reversed[n++] = "0123456789ABCDEF"[u & 0xF];
    u >>= 4;
  } while (u != 0);
  std::string text = "U+";
  if (prec > static_cast<std::int64_t>(n)) text.append(static_cast<std::size_t>(prec) - n, '0');
  while (n > 0) text += reversed[--n];
  // The range is checked before the cast, since cutting a larger value to 32 bits could turn it
  // into some other valid rune.
  if (flags.sharp && code <= 0x10FFFF && is_printable(static_cast<char32_t>(code))) {
    text += " '";
    append_rune(text, static_cast<char32_t>(code));
    text += '\'';
  }
  // The leading zeros are already in the text, so the width is filled with spaces; the flag is put
  // back because `flags` outlives this call.
  const bool old_zero = flags.zero;
  flags.zero = false;
  pad(text);
  flags.zero = old_zero;
}

void VerbFormatter::fmt_c(std::uint64_t u) {
  std::string text;
  // Negative integers arrive as huge unsigned values, so they too become the replacement rune.
  append_rune(text, u > 0x10FFFF ? kReplacementRune : static_cast<char32_t>(u));
  pad(text);
}

void VerbFormatter::fmt_qc(std::uint64_t u) {
  std::string text;
  append_quoted_rune(text, u > 0x10FFFF ? kReplacementRune : static_cast<char32_t>(u), flags.plus);
  pad(text);
}

void VerbFormatter::fmt_float(double v, char verb, int prec) {
  if (flags.prec_present) prec = flags.prec;
  // The text starts with a provisional '+'. If the formatter wrote a sign of its own, the
  // provisional one is dropped, so from here on num[0] is the one sign and num[1] the first
  // character after it.
  std::string num = "+";
  append_float_verb(num, v, verb, prec);
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  }
  if (flags.space && num[0] == '+' && !flags.plus) num[0] = ' ';
  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool old_zero = flags.zero;
    flags.zero = false;
    // NaN loses the provisional sign unless a flag asked for one; an infinity keeps its '+' even
    // without the flag.
    if (num[1] == 'N' && !flags.space && !flags.plus) num.erase(0, 1);
    pad(num);
    flags.zero = old_zero;
    return;
  }
  // '#' keeps the point and the trailing zeros that %g would drop.
  if (flags.sharp && verb != 'b') {
    int digits = 0;
    // For these verbs `digits` is the number of significant digits still owed; for the others it
    // stays 0 and only a missing point is added. 1.5 under 'g' starts at 6, uses 2 and becomes
    // "1.50000". Zeros before the first nonzero digit do not count, so 0.05 becomes "0.0500000".
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') digits = prec < 0 ? 6 : prec;
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      // Under 'x' and 'X' an 'e' is a hex digit, so only 'p' starts the exponent there.
      const bool exponent_mark =
          c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X');
      if (exponent_mark) {
        // The exponent is set aside so that the point and zeros go before it, and is put back
        // afterwards.
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') saw_nonzero = true;
      if (saw_nonzero) --digits;
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 counts once
      num += '.';
    }
    if (digits > 0) num.append(static_cast<std::size_t>(digits), '0');
    num += tail;
  }
  if (flags.plus || num[0] != '+') {
    // Zero padding goes between the sign and the digits.
    if (flags.zero && !flags.minus && flags.wid_present &&
        flags.wid > static_cast<std::int64_t>(num.size())) {
      // -1.5 at width 8 writes '-', four zeros and then "1.5". The append below takes a start
      // position, not a count: it copies everything after the sign.
      out_ += num[0];
      write_padding(flags.wid - static_cast<std::int64_t>(num.size()));
      out_.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  // A '+' nobody asked for is dropped; with no sign left, pad can put zeros directly in front of
  // the digits.
  pad(std::string_view(num).substr(1));
}

// The precision counts runes, so a cut never falls inside one. The result is a view into `s`, not
// a copy.
std::string_view VerbFormatter::truncate(std::string_view s) const {
  if (!flags.prec_present) return s;
  std::size_t i = 0;
  for (int n = flags.prec; n > 0 && i < s.size(); --n) i += decode_rune(s.substr(i)).size;
  return s.substr(0, i);
}

void VerbFormatter::fmt_s(std::string_view s) {
  pad(truncate(s));
}

void VerbFormatter::fmt_q(std::string_view s) {
  // Cutting before quoting keeps the quotes and escapes out of the precision; the width applied by
  // pad does include them.
  s = truncate(s);
  std::string text;
  if (flags.sharp && can_backquote(s)) {
    text.reserve(s.size() + 2);
    text += '`';
    text += s;
    text += '`';
  } else {
    append_quoted(text, s, flags.plus);
  }
  pad(text);
}

void VerbFormatter::fmt_sx(std::string_view s, bool upper) {
  const std::string_view digits = upper ? "0123456789ABCDEFX" : "0123456789abcdefx";
  std::size_t length = s.size();
  // Here the precision counts bytes of input, not runes as in truncate.
  if (flags.prec_present && static_cast<std::size_t>(flags.prec) < length) {
    length = static_cast<std::size_t>(flags.prec);
  }
  if (length == 0) {
    if (flags.wid_present) write_padding(flags.wid);
    return;
  }
  // Width of the encoding: two digits a byte, "0x" once or per byte, spaces between bytes.
  std::int64_t width = 2 * static_cast<std::int64_t>(length);
  if (flags.space) {
    // With both flags each byte takes four characters, "0x" and two digits, plus the spaces
    // between: three bytes need 12 + 2 = 14.
    if (flags.sharp) width *= 2;
    width += static_cast<std::int64_t>(length) - 1;
  } else if (flags.sharp) {
    width += 2;
  }
  if (flags.wid_present && flags.wid > width && !flags.minus) write_padding(flags.wid - width);
  if (flags.sharp) {
    out_ += '0';
    out_ += digits[16];
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (flags.space && i > 0) {
      out_ += ' ';
      if (flags.sharp) {
        out_ += '0';
        out_ += digits[16];
      }
    }
    // Without the cast, a byte of 0x80 or more could be a negative char and index outside the
    // digits.
    const auto c = static_cast<unsigned char>(s[i]);
    out_ += digits[c >> 4];
    out_ += digits[c & 0xF];
  }
  if (flags.wid_present && flags.wid > width && flags.minus) write_padding(flags.wid - width);
}

namespace {

// The base an integer verb prints in; 0 for a verb that is not a number's.
int integer_base(char32_t verb) {
  switch (verb) {
    case 'v':
    case 'd':
      return 10;
    case 'b':
      return 2;
    case 'o':
    case 'O':
      return 8;
    case 'x':
    case 'X':
      return 16;
    default:
      return 0;
  }
}

}  // namespace

void VerbFormatter::print_integer(std::int64_t i, char32_t verb) {
  const auto u = static_cast<std::uint64_t>(i);
  // Base 0 is false and falls through to the verbs that print the integer as a character or code
  // point.
  if (const int base = integer_base(verb)) return fmt_integer(u, base, true, verb, verb == 'X');
  switch (verb) {
    case 'c':
      fmt_c(u);
      break;
    case 'q':
      fmt_qc(u);
      break;
    case 'U':
      fmt_unicode(u);
      break;
    default:
      bad_verb(Value::of_int(i), verb);
      break;
  }
}

void VerbFormatter::print_float(double v, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      // -1 means that no precision was given; fmt_float replaces it when the flags carry one.
      fmt_float(v, static_cast<char>(verb), -1);
      break;
    case 'f':
    case 'e':
    case 'E':
    case 'F':
      fmt_float(v, static_cast<char>(verb), 6);
      break;
    default:
      bad_verb(Value::of_float(v), verb);
      break;
  }
}

// Each part goes through print_float, so width and precision apply to each separately. The verbs
// listed are the ones print_float accepts; any other is reported once for the whole number, before
// the "(" is written.
void VerbFormatter::print_complex(double re, double im, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
    case 'f':
    case 'F':
    case 'e':
    case 'E': {
      const bool old_plus = flags.plus;
      out_ += '(';
      print_float(re, verb);
      flags.plus = true;  // the imaginary part always carries its sign
      print_float(im, verb);
      out_ += "i)";
      flags.plus = old_plus;
      break;
    }
    default:
      bad_verb(Value::of_complex(re, im), verb);
      break;
  }
}

void VerbFormatter::print_string(std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      if (flags.sharp_v) {
        fmt_q(s);
      } else {
        fmt_s(s);
      }
      break;
    case 's':
      fmt_s(s);
      break;
    case 'x':
      fmt_sx(s, false);
      break;
    case 'X':
      fmt_sx(s, true);
      break;
    case 'q':
      fmt_q(s);
      break;
    default:
      bad_verb(Value::of_view(s), verb);
      break;
  }
}

// The integer 5 under 's' gives "%!s(int=5)". This cannot recurse: print_typed prints with 'v',
// which every kind accepts. The flags still apply to the value inside, so width 4 gives "%!s(int=
// 5)".
void VerbFormatter::bad_verb(const Value& arg, char32_t verb) {
  out_ += "%!";
  append_rune(out_, verb);
  out_ += '(';
  print_typed(arg);
  out_ += ')';
}

void VerbFormatter::print_typed(const Value& arg) {
  if (is_nothing(arg)) {
    out_ += "<nil>";
    return;
  }
  out_ += type_name(arg);
  out_ += '=';
  print_arg(arg, 'v');
}

void VerbFormatter::print_arg(const Value& arg, char32_t verb) {
  if (is_nothing(arg)) {
    if (verb == 'T' || verb == 'v') {
      pad("<nil>");
    } else {
      bad_verb(arg, verb);
    }
    return;
  }
  if (verb == 'T') {
    // Going through fmt_s lets a precision shorten the name: 3 turns "float64" into "flo".
    fmt_s(type_name(arg));
    return;
  }
  switch (arg.kind) {
    case Kind::boolean:
      if (verb == 't' || verb == 'v') {
        pad(arg.boolean ? "true" : "false");
      } else {
        bad_verb(arg, verb);
      }
      break;
    case Kind::integer:
      print_integer(arg.integer, verb);
      break;
    case Kind::floating:
      print_float(arg.real, verb);
      break;
    case Kind::complex:
      print_complex(arg.real, arg.imag, verb);
      break;
    case Kind::string:
      print_string(arg.text, verb);
      break;
    // Handled at the top; listed so that the switch names every kind without a default.
    case Kind::no_value:
    case Kind::nil:
      break;
  }
}

}  // namespace tmpl
