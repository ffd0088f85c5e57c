// Values: construction, truth, type names and the usual text form.
#include "tmpl/value.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "tmpl/float_text.h"

namespace tmpl {
namespace {

// Adds no terminator and checks no bound, so `s` must fit `out`; the longest text passed here,
// "<no value>", takes 10 bytes.
std::size_t copy_text(std::string_view s, char* out) {
  std::memcpy(out, s.data(), s.size());
  return s.size();
}

}  // namespace

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::boolean;
  v.boolean = b;
  return v;
}

Value Value::of_int(std::int64_t i) {
  Value v;
  v.kind = Kind::integer;
  v.integer = i;
  return v;
}

Value Value::of_float(double f) {
  Value v;
  v.kind = Kind::floating;
  v.real = f;
  return v;
}

Value Value::of_complex(double re, double im) {
  Value v;
  v.kind = Kind::complex;
  v.real = re;
  v.imag = im;
  return v;
}

Value Value::of_view(std::string_view text) {
  Value v;
  v.kind = Kind::string;
  v.text = text;
  return v;
}

Value Value::of_string(std::string text) {
  Value v;
  v.kind = Kind::string;
  v.owner = std::make_shared<const std::string>(std::move(text));
  // The view must be of the string `owner` holds, not of the parameter, whose contents were moved
  // away. Copies of the value share `owner`, so the view stays good in each of them.
  v.text = *v.owner;
  return v;
}

Value Value::nil_value() {
  Value v;
  v.kind = Kind::nil;
  return v;
}

bool is_true(const Value& v) {
  switch (v.kind) {
    case Kind::no_value:
    case Kind::nil:
      return false;
    case Kind::boolean:
      return v.boolean;
    case Kind::integer:
      return v.integer != 0;
    case Kind::floating:
      // NaN compares unequal to 0 and so counts as true; -0.0 equals 0 and counts as false.
      return v.real != 0;
    case Kind::complex:
      return v.real != 0 || v.imag != 0;
    case Kind::string:
      // Only the length counts: the strings "0" and "false" are true.
      return !v.text.empty();
  }
  return false;
}

std::string_view type_name(const Value& v) {
  switch (v.kind) {
    case Kind::no_value:
    case Kind::nil:
      return "<nil>";
    case Kind::boolean:
      return "bool";
    case Kind::integer:
      return "int";
    case Kind::floating:
      return "float64";
    case Kind::complex:
      return "complex128";
    case Kind::string:
      return "string";
  }
  return "<nil>";
}

// A complex is both parts, its sign, "(", "i" and ")".
static_assert(2 * kShortestFloatMax + 4 <= kScalarTextMax);

std::size_t format_scalar(const Value& v, char (&buf)[kScalarTextMax]) {
  switch (v.kind) {
    case Kind::no_value:
      return copy_text("<no value>", buf);
    case Kind::nil:
      return copy_text("<nil>", buf);
    case Kind::boolean:
      return copy_text(v.boolean ? "true" : "false", buf);
    case Kind::integer:
      // The error code can be ignored: the longest 64-bit integer, sign included, takes 20
      // characters.
      return static_cast<std::size_t>(std::to_chars(buf, buf + kScalarTextMax, v.integer).ptr -
                                      buf);
    case Kind::floating:
      return format_shortest_float(v.real, buf);
    case Kind::complex: {
      // No '+' is added below when the imaginary part's sign bit is set, -0.0 included, or when it
      // is infinite; NaN gets one whatever its sign bit. Parts 1 and 2 give "(1+2i)".
      std::size_t n = 0;
      buf[n++] = '(';
      n += format_shortest_float(v.real, buf + n);
      // The imaginary part always carries its sign.
      if (std::isnan(v.imag) || (!std::signbit(v.imag) && !std::isinf(v.imag))) buf[n++] = '+';
      n += format_shortest_float(v.imag, buf + n);
      buf[n++] = 'i';
      buf[n++] = ')';
      return n;
    }
    case Kind::string:
      // A string may be longer than `buf`, so none is written here and the length is 0;
      // append_value handles strings before calling this.
      break;
  }
  return 0;
}

void append_value(std::string& out, const Value& v) {
  if (v.kind == Kind::string) {
    out.append(v.text);
    return;
  }
  char buf[kScalarTextMax];
  out.append(buf, format_scalar(v, buf));
}

}  // namespace tmpl
