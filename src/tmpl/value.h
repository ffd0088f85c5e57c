// The values a page computes with, their truth, their type names and their usual text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tmpl {

enum class Kind : std::uint8_t {
  no_value,  // the empty data, and what a field of it yields
  nil,       // the constant nil, once it has reached a function that formats its arguments
  boolean,
  integer,
  floating,
  complex,
  string,
};

struct Value {
  Kind kind = Kind::no_value;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;  // the float, or the real part of a complex
  double imag = 0;
  std::string_view text;  // a string: into the page, a parsed constant or `owner`
  std::shared_ptr<const std::string> owner;

  static Value of_bool(bool b);
  static Value of_int(std::int64_t i);
  static Value of_float(double f);
  static Value of_complex(double re, double im);
  // `text` must outlive the value (a view into the page or into the parse tree).
  static Value of_view(std::string_view text);
  static Value of_string(std::string text);
  static Value nil_value();
};

bool is_true(const Value& v);
// Whether the value is the empty data or an untyped nil.
inline bool is_nothing(const Value& v) {
  return v.kind == Kind::no_value || v.kind == Kind::nil;
}
// The name a page sees for the value's type: "int", "float64", "string", "<nil>" …
std::string_view type_name(const Value& v);

// Enough for any value but a string in its usual text form.
inline constexpr std::size_t kScalarTextMax = 64;

// Writes the usual text form of a non-string value into `buf` and returns its length.
std::size_t format_scalar(const Value& v, char (&buf)[kScalarTextMax]);
// Appends the usual text form of any value.
void append_value(std::string& out, const Value& v);

}  // namespace tmpl
