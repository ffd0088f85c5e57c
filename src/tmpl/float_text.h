// Float-to-text: the shortest form that reads back, which is also a float's usual form, and the
// forms behind printf's float verbs.
#pragma once

#include <cstddef>
#include <string>

namespace tmpl {

// Longest shortest form: a sign, 17 digits, the point and an exponent such as "e-308".
inline constexpr std::size_t kShortestFloatMax = 24;

// Fewest digits that read back as `f`, positional unless the decimal exponent (f written as
// d.ddd × 10^exponent) is below -4 or 6 or more; then "d.ddde±dd". Infinities and NaN are
// "+Inf", "-Inf" and "NaN". This is %g without a precision, and how a float prints by default.
// Writes at most kShortestFloatMax bytes and returns how many.
std::size_t format_shortest_float(double f, char* out);

// Appends `f` as printf's `verb` (v g G e E f F b x X) shows it at precision `prec`, or at the
// verb's own default when `prec` is negative: a sign only when negative, no padding.
void append_float_verb(std::string& out, double f, char verb, int prec);

}  // namespace tmpl
