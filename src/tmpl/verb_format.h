// How one operand prints under one printf verb: flags, width, precision, and the marked
// form of a verb that does not fit its operand. The format walk is in printf.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace tmpl {

// Widths and precisions beyond this are refused rather than allocated.
constexpr int kMaxWidth = 1'000'000;

inline bool too_large(std::int64_t x) {
  return x > kMaxWidth || x < -kMaxWidth;
}

struct VerbFlags {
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

// Formats one operand under one verb, with the flags, width and precision in `flags`.
class VerbFormatter {
 public:
  explicit VerbFormatter(std::string& out) : out_(out) {}

  void print_arg(const Value& arg, char32_t verb);
  // "<nil>", or the type name, "=" and the value: how a value shows in a complaint.
  void print_typed(const Value& arg);
  VerbFlags flags;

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

}  // namespace tmpl
