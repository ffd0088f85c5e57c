// Values: construction, truth, type names and the usual text form.
#include "tmpl/value.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tmpl {
namespace {

std::size_t copy_text(std::string_view s, char* out) {
  std::memcpy(out, s.data(), s.size());
  return s.size();
}

std::size_t format_special_float(double f, char* out) {
  if (std::isnan(f)) return copy_text("NaN", out);
  return copy_text(f > 0 ? "+Inf" : "-Inf", out);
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
      return v.real != 0;
    case Kind::complex:
      return v.real != 0 || v.imag != 0;
    case Kind::string:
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

std::size_t format_shortest_float(double f, int exponent_from, char* out) {
  if (!std::isfinite(f)) return format_special_float(f, out);
  char sci[40];
  const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
  if (ec != std::errc()) return copy_text("0", out);
  // Split "-d.ddde±x" into sign, digits and exponent.
  const char* p = sci;
  char* o = out;
  if (*p == '-') *o++ = *p++;
  char digits[24];
  std::size_t ndigits = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[ndigits++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
  if (exponent < -4 || exponent >= exponent_from) {
    *o++ = digits[0];
    if (ndigits > 1) {
      *o++ = '.';
      o += copy_text({digits + 1, ndigits - 1}, o);
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) *o++ = '0';
    o = std::to_chars(o, o + 4, magnitude).ptr;
  } else if (exponent < 0) {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > exponent; --i) *o++ = '0';
    o += copy_text({digits, ndigits}, o);
  } else {
    const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    if (ndigits <= integer_digits) {
      o += copy_text({digits, ndigits}, o);
      for (std::size_t i = ndigits; i < integer_digits; ++i) *o++ = '0';
    } else {
      o += copy_text({digits, integer_digits}, o);
      *o++ = '.';
      o += copy_text({digits + integer_digits, ndigits - integer_digits}, o);
    }
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t format_scalar(const Value& v, char (&buf)[kScalarTextMax]) {
  switch (v.kind) {
    case Kind::no_value:
      return copy_text("<no value>", buf);
    case Kind::nil:
      return copy_text("<nil>", buf);
    case Kind::boolean:
      return copy_text(v.boolean ? "true" : "false", buf);
    case Kind::integer:
      return static_cast<std::size_t>(std::to_chars(buf, buf + kScalarTextMax, v.integer).ptr -
                                      buf);
    case Kind::floating:
      return format_shortest_float(v.real, kUsualExponentFrom, buf);
    case Kind::complex: {
      std::size_t n = 0;
      buf[n++] = '(';
      n += format_shortest_float(v.real, kUsualExponentFrom, buf + n);
      // The imaginary part always carries its sign.
      if (std::isnan(v.imag) || (!std::signbit(v.imag) && !std::isinf(v.imag))) buf[n++] = '+';
      n += format_shortest_float(v.imag, kUsualExponentFrom, buf + n);
      buf[n++] = 'i';
      buf[n++] = ')';
      return n;
    }
    case Kind::string:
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
