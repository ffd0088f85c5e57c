// printf's verbs, flags, width and precision, and the print/println operand joining.
#include "tmpl/printf.h"

#include <cstdint>

#include "tmpl/escape.h"
#include "tmpl/float_text.h"

namespace tmpl {
namespace {

// Widths and precisions beyond this are refused rather than allocated.
constexpr int kMaxWidth = 1'000'000;

bool too_large(std::int64_t x) {
  return x > kMaxWidth || x < -kMaxWidth;
}

struct Flags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool sharp_v = false;  // '#' given to %v: strings print quoted
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

class Printer {
 public:
  explicit Printer(std::string& out) : out_(out) {}

  void print_arg(const Value& arg, char32_t verb);
  // "<nil>", or the type name, "=" and the value: how a value shows in a complaint.
  void print_typed(const Value& arg);
  Flags flags;

 private:
  void write_padding(std::int64_t n);
  void pad(std::string_view s);
  void fmt_integer(std::uint64_t u, int base, bool is_signed, char32_t verb, bool upper);
  void fmt_unicode(std::uint64_t u);
  void fmt_c(std::uint64_t u);
  void fmt_qc(std::uint64_t u);
  void fmt_float(double v, char verb, int prec);
  void fmt_s(std::string_view s);
  void fmt_q(std::string_view s);
  void fmt_sx(std::string_view s, bool upper);
  std::string_view truncate(std::string_view s) const;
  void print_integer(std::int64_t i, char32_t verb);
  void print_float(double v, char32_t verb);
  void print_complex(double re, double im, char32_t verb);
  void print_string(std::string_view s, char32_t verb);
  void bad_verb(const Value& arg, char32_t verb);

  std::string& out_;
};

void Printer::write_padding(std::int64_t n) {
  if (n > 0) out_.append(static_cast<std::size_t>(n), flags.zero ? '0' : ' ');
}

void Printer::pad(std::string_view s) {
  if (!flags.wid_present || flags.wid == 0) {
    out_.append(s);
    return;
  }
  const std::int64_t width = flags.wid - static_cast<std::int64_t>(rune_count(s));
  if (!flags.minus) {
    write_padding(width);
    out_.append(s);
  } else {
    out_.append(s);
    write_padding(width);
  }
}

void Printer::fmt_integer(std::uint64_t u, int base, bool is_signed, char32_t verb, bool upper) {
  const bool negative = is_signed && static_cast<std::int64_t>(u) < 0;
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
    if (negative || flags.plus || flags.space) --prec;  // leave room for the sign
  }
  const std::string_view digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[64];
  std::size_t n = 0;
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
    if (base == 8 && zeros == 0 && reversed[n - 1] != '0') text += '0';
  }
  text.append(zeros, '0');
  while (n > 0) text += reversed[--n];
  const bool old_zero = flags.zero;
  flags.zero = false;  // zero padding was already applied as precision
  pad(text);
  flags.zero = old_zero;
}

void Printer::fmt_unicode(std::uint64_t u) {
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
  if (flags.sharp && code <= 0x10FFFF && is_printable(static_cast<char32_t>(code))) {
    text += " '";
    append_rune(text, static_cast<char32_t>(code));
    text += '\'';
  }
  const bool old_zero = flags.zero;
  flags.zero = false;
  pad(text);
  flags.zero = old_zero;
}

void Printer::fmt_c(std::uint64_t u) {
  std::string text;
  append_rune(text, u > 0x10FFFF ? kReplacementRune : static_cast<char32_t>(u));
  pad(text);
}

void Printer::fmt_qc(std::uint64_t u) {
  std::string text;
  append_quoted_rune(text, u > 0x10FFFF ? kReplacementRune : static_cast<char32_t>(u), flags.plus);
  pad(text);
}

void Printer::fmt_float(double v, char verb, int prec) {
  if (flags.prec_present) prec = flags.prec;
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
    if (num[1] == 'N' && !flags.space && !flags.plus) num.erase(0, 1);
    pad(num);
    flags.zero = old_zero;
    return;
  }
  // '#' keeps the point and the trailing zeros that %g would drop.
  if (flags.sharp && verb != 'b') {
    int digits = 0;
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
      const bool exponent_mark =
          c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X');
      if (exponent_mark) {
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
      out_ += num[0];
      write_padding(flags.wid - static_cast<std::int64_t>(num.size()));
      out_.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  pad(std::string_view(num).substr(1));
}

std::string_view Printer::truncate(std::string_view s) const {
  if (!flags.prec_present) return s;
  std::size_t i = 0;
  for (int n = flags.prec; n > 0 && i < s.size(); --n) i += decode_rune(s.substr(i)).size;
  return s.substr(0, i);
}

void Printer::fmt_s(std::string_view s) {
  pad(truncate(s));
}

void Printer::fmt_q(std::string_view s) {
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

void Printer::fmt_sx(std::string_view s, bool upper) {
  const std::string_view digits = upper ? "0123456789ABCDEFX" : "0123456789abcdefx";
  std::size_t length = s.size();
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
    const auto c = static_cast<unsigned char>(s[i]);
    out_ += digits[c >> 4];
    out_ += digits[c & 0xF];
  }
  if (flags.wid_present && flags.wid > width && flags.minus) write_padding(flags.wid - width);
}

void Printer::print_integer(std::int64_t i, char32_t verb) {
  const auto u = static_cast<std::uint64_t>(i);
  switch (verb) {
    case 'v':
    case 'd':
      fmt_integer(u, 10, true, verb, false);
      break;
    case 'b':
      fmt_integer(u, 2, true, verb, false);
      break;
    case 'o':
    case 'O':
      fmt_integer(u, 8, true, verb, false);
      break;
    case 'x':
      fmt_integer(u, 16, true, verb, false);
      break;
    case 'X':
      fmt_integer(u, 16, true, verb, true);
      break;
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

void Printer::print_float(double v, char32_t verb) {
  switch (verb) {
    case 'v':
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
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

void Printer::print_complex(double re, double im, char32_t verb) {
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

void Printer::print_string(std::string_view s, char32_t verb) {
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

void Printer::bad_verb(const Value& arg, char32_t verb) {
  out_ += "%!";
  append_rune(out_, verb);
  out_ += '(';
  print_typed(arg);
  out_ += ')';
}

void Printer::print_typed(const Value& arg) {
  if (is_nothing(arg)) {
    out_ += "<nil>";
    return;
  }
  out_ += type_name(arg);
  out_ += '=';
  print_arg(arg, 'v');
}

void Printer::print_arg(const Value& arg, char32_t verb) {
  if (is_nothing(arg)) {
    if (verb == 'T' || verb == 'v') {
      pad("<nil>");
    } else {
      bad_verb(arg, verb);
    }
    return;
  }
  if (verb == 'T') {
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
    case Kind::no_value:
    case Kind::nil:
      break;
  }
}

struct Number {
  int value = 0;
  bool present = false;
  std::size_t end = 0;
};

// Decimal digits at `start`; an absurdly long run swallows the rest of the format.
Number parse_number(std::string_view format, std::size_t start) {
  Number n{0, false, start};
  for (; n.end < format.size() && format[n.end] >= '0' && format[n.end] <= '9'; ++n.end) {
    if (too_large(n.value)) return {0, false, format.size()};
    n.value = n.value * 10 + (format[n.end] - '0');
    n.present = true;
  }
  return n;
}

// printf's state across one format: which operand comes next and whether indexes were used.
class Formatter {
 public:
  Formatter(std::string& out, std::string_view format, std::span<const Value> args,
            std::size_t limit)
      : out_(out), printer_(out), format_(format), args_(args), limit_(limit) {}

  bool run();

 private:
  bool parse_flags();
  void parse_arg_index();
  bool int_from_arg(int& value);
  void print_verb(char32_t verb);
  void print_extra();

  std::string& out_;
  Printer printer_;
  std::string_view format_;
  std::span<const Value> args_;
  std::size_t limit_;
  std::size_t i_ = 0;
  std::size_t arg_num_ = 0;
  bool reordered_ = false;
  bool good_arg_num_ = true;
  bool after_index_ = false;
};

bool Formatter::parse_flags() {
  Flags& f = printer_.flags;
  for (; i_ < format_.size(); ++i_) {
    switch (format_[i_]) {
      case '#':
        f.sharp = true;
        break;
      case '0':
        f.zero = !f.minus;
        break;  // zero padding only ever goes on the left
      case '+':
        f.plus = true;
        break;
      case '-':
        f.minus = true;
        f.zero = false;
        break;
      case ' ':
        f.space = true;
        break;
      default:
        return true;
    }
  }
  return false;
}

// An explicit operand index "[n]", counted from 1.
void Formatter::parse_arg_index() {
  after_index_ = false;
  if (i_ >= format_.size() || format_[i_] != '[') return;
  reordered_ = true;
  const std::size_t close = format_.find(']', i_ + 1);
  if (close == std::string_view::npos) {
    good_arg_num_ = false;
    ++i_;
    return;
  }
  const Number n = parse_number(format_.substr(0, close), i_ + 1);
  const bool ok = n.present && n.end == close;
  i_ = close + 1;
  if (ok && n.value >= 1 && static_cast<std::size_t>(n.value) <= args_.size()) {
    arg_num_ = static_cast<std::size_t>(n.value) - 1;
    after_index_ = true;
    return;
  }
  good_arg_num_ = false;
  after_index_ = ok;
}

bool Formatter::int_from_arg(int& value) {
  value = 0;
  if (arg_num_ >= args_.size()) return false;
  const Value& arg = args_[arg_num_++];
  if (arg.kind != Kind::integer || too_large(arg.integer)) return false;
  value = static_cast<int>(arg.integer);
  return true;
}

void Formatter::print_verb(char32_t verb) {
  Flags& f = printer_.flags;
  if (verb == '%') {
    out_ += '%';  // takes no operand and ignores width and precision
  } else if (!good_arg_num_) {
    out_ += "%!";
    append_rune(out_, verb);
    out_ += "(BADINDEX)";
  } else if (arg_num_ >= args_.size()) {
    out_ += "%!";
    append_rune(out_, verb);
    out_ += "(MISSING)";
  } else {
    if (verb == 'v') {
      f.sharp_v = f.sharp;
      f.sharp = false;
      f.plus = false;
    }
    printer_.print_arg(args_[arg_num_++], verb);
  }
}

void Formatter::print_extra() {
  printer_.flags = Flags{};
  out_ += "%!(EXTRA ";
  for (std::size_t k = arg_num_; k < args_.size(); ++k) {
    if (k > arg_num_) out_ += ", ";
    printer_.print_typed(args_[k]);
  }
  out_ += ')';
}

bool Formatter::run() {
  const std::size_t end = format_.size();
  while (i_ < end) {
    if (out_.size() > limit_) return false;
    good_arg_num_ = true;
    const std::size_t percent = format_.find('%', i_);
    if (percent == std::string_view::npos) {
      out_.append(format_.substr(i_));
      break;
    }
    out_.append(format_.substr(i_, percent - i_));
    i_ = percent + 1;
    Flags& f = printer_.flags;
    f = Flags{};
    if (!parse_flags()) {
      out_ += "%!(NOVERB)";
      break;
    }
    parse_arg_index();
    if (i_ < end && format_[i_] == '*') {
      ++i_;
      f.wid_present = int_from_arg(f.wid);
      if (!f.wid_present) out_ += "%!(BADWIDTH)";
      if (f.wid < 0) {  // a negative width pads on the right
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      after_index_ = false;
    } else {
      const Number n = parse_number(format_, i_);
      f.wid = n.value;
      f.wid_present = n.present;
      i_ = n.end;
      if (after_index_ && f.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }
    if (i_ < end && format_[i_] == '.') {
      ++i_;
      if (after_index_) good_arg_num_ = false;  // "%[3].2d"
      parse_arg_index();
      if (i_ < end && format_[i_] == '*') {
        ++i_;
        f.prec_present = int_from_arg(f.prec);
        if (f.prec < 0) {
          f.prec = 0;
          f.prec_present = false;
        }
        if (!f.prec_present) out_ += "%!(BADPREC)";
        after_index_ = false;
      } else {
        const Number n = parse_number(format_, i_);
        f.prec = n.value;
        f.prec_present = true;
        i_ = n.end;
      }
    }
    if (!after_index_) parse_arg_index();
    if (i_ >= end) {
      out_ += "%!(NOVERB)";
      break;
    }
    const Rune verb = decode_rune(format_.substr(i_));
    i_ += verb.size;
    print_verb(verb.value);
  }
  // Operands picked by index may be used in any order, so leftovers are not reported then.
  if (!reordered_ && arg_num_ < args_.size() && out_.size() <= limit_) print_extra();
  return out_.size() <= limit_;
}

}  // namespace

bool append_print(std::string& out, std::span<const Value> args, std::size_t limit) {
  Printer printer(out);
  bool previous_string = false;
  for (std::size_t i = 0; i < args.size() && out.size() <= limit; ++i) {
    const bool is_string = args[i].kind == Kind::string;
    if (i > 0 && !is_string && !previous_string) out += ' ';
    printer.print_arg(args[i], 'v');
    previous_string = is_string;
  }
  return out.size() <= limit;
}

bool append_println(std::string& out, std::span<const Value> args, std::size_t limit) {
  Printer printer(out);
  for (std::size_t i = 0; i < args.size() && out.size() <= limit; ++i) {
    if (i > 0) out += ' ';
    printer.print_arg(args[i], 'v');
  }
  out += '\n';
  return out.size() <= limit;
}

bool append_printf(std::string& out, std::string_view format, std::span<const Value> args,
                   std::size_t limit) {
  return Formatter(out, format, args, limit).run();
}

}  // namespace tmpl
