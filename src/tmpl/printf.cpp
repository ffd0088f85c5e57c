// printf's walk through its format: verbs, flags, operand indexes, width and precision from
// the format or from operands, and the complaints for what is missing or left over; print and
// println's operand joining. Each operand is formatted by verb_format.cpp.
#include "tmpl/printf.h"

#include <cstdint>

#include "tmpl/escape.h"
#include "tmpl/verb_format.h"

namespace tmpl {
namespace {

// Walks a format from left to right, copying plain text and passing operands to a VerbFormatter
// that appends to the same output string. For each verb run() clears the flags, then reads flags,
// width and precision, with an operand index allowed before each number taken from an operand and
// before the verb. The position i_ and the operand counter arg_num_ carry through all these steps.
// Faults in the format become marks in the output; false is returned only when the output has
// outgrown the limit. Print and println need no format and only decide on separators.
struct Number {
  int value = 0;
  bool present = false;
  std::size_t end = 0;
};

// Decimal digits at `start`; an absurdly long run swallows the rest of the format.
Number parse_number(std::string_view format, std::size_t start) {
  Number n{0, false, start};
  for (; n.end < format.size() && format[n.end] >= '0' && format[n.end] <= '9'; ++n.end) {
    // Tested before another digit is added, which keeps the value bounded. For a width or
    // precision the returned end leaves run() no verb to read, so it writes NOVERB.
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
  VerbFormatter printer_;
  std::string_view format_;
  std::span<const Value> args_;
  std::size_t limit_;
  std::size_t i_ = 0;
  std::size_t arg_num_ = 0;
  bool reordered_ = false;
  // Set again for each verb, so a bad index spoils only the verb it belongs to.
  bool good_arg_num_ = true;
  // True from reading an index until a * uses it; width digits or a dot in between make the index
  // bad.
  bool after_index_ = false;
};

bool Formatter::parse_flags() {
  VerbFlags& f = printer_.flags;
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
        // Left alignment wins whichever flag comes first, so "-0" and "0-" mean the same.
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
    // Only the [ is skipped, so "%[d" still takes d as its verb and prints "%!d(BADINDEX)".
    ++i_;
    return;
  }
  // The view stops before the ], so an overlong number cannot run past it. An end equal to close
  // means that nothing but digits stood between the brackets.
  const Number n = parse_number(format_.substr(0, close), i_ + 1);
  const bool ok = n.present && n.end == close;
  i_ = close + 1;
  if (ok && n.value >= 1 && static_cast<std::size_t>(n.value) <= args_.size()) {
    arg_num_ = static_cast<std::size_t>(n.value) - 1;
    after_index_ = true;
    return;
  }
  good_arg_num_ = false;
  // Stays true for a well-formed number that is out of range, so run() does not look for a second
  // index before the verb.
  after_index_ = ok;
}

bool Formatter::int_from_arg(int& value) {
  value = 0;
  if (arg_num_ >= args_.size()) return false;
  // The operand is used up even if it proves not to be a usable integer.
  const Value& arg = args_[arg_num_++];
  if (arg.kind != Kind::integer || too_large(arg.integer)) return false;
  value = static_cast<int>(arg.integer);
  return true;
}

void Formatter::print_verb(char32_t verb) {
  VerbFlags& f = printer_.flags;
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
      // For v the sharp flag is handed over as sharp_v and the plus flag is dropped.
      f.sharp_v = f.sharp;
      f.sharp = false;
      f.plus = false;
    }
    printer_.print_arg(args_[arg_num_++], verb);
  }
}

void Formatter::print_extra() {
  // The last verb's flags are still set and must not carry over to the leftovers.
  printer_.flags = VerbFlags{};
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
    // Checked once per turn, so the output may pass the limit by whatever one turn appends.
    if (out_.size() > limit_) return false;
    good_arg_num_ = true;
    const std::size_t percent = format_.find('%', i_);
    if (percent == std::string_view::npos) {
      out_.append(format_.substr(i_));
      break;
    }
    out_.append(format_.substr(i_, percent - i_));
    i_ = percent + 1;
    VerbFlags& f = printer_.flags;
    f = VerbFlags{};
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
      // The index was spent on the width, so the verb may have its own: "%[2]*[1]d" with the
      // operands 7 and 5 prints 7 in a width of 5.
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
        // A dot without digits gives a precision of 0, which differs from having none.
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
  VerbFormatter printer(out);
  bool previous_string = false;
  for (std::size_t i = 0; i < args.size() && out.size() <= limit; ++i) {
    const bool is_string = args[i].kind == Kind::string;
    // The operands 1, 2, "a" and 3 give "1 2a3": only the first two meet without a string between
    // them.
    if (i > 0 && !is_string && !previous_string) out += ' ';
    printer.print_arg(args[i], 'v');
    previous_string = is_string;
  }
  return out.size() <= limit;
}

bool append_println(std::string& out, std::span<const Value> args, std::size_t limit) {
  VerbFormatter printer(out);
  for (std::size_t i = 0; i < args.size() && out.size() <= limit; ++i) {
    if (i > 0) out += ' ';
    printer.print_arg(args[i], 'v');
  }
  // Added even when the loop stopped at the limit, and counted in the result.
  out += '\n';
  return out.size() <= limit;
}

bool append_printf(std::string& out, std::string_view format, std::span<const Value> args,
                   std::size_t limit) {
  return Formatter(out, format, args, limit).run();
}

}  // namespace tmpl
