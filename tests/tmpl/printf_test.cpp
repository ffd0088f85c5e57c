// printf verbs, flags, width and precision, and the marked forms for misuse.
#include "tmpl/printf.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/page_runner.h"

namespace {

using tmpl::Value;

Value I(std::int64_t i) {
  return Value::of_int(i);
}
Value F(double f) {
  return Value::of_float(f);
}
// A literal passed here is measured up to its first zero byte, so a test string with an embedded
// zero needs an explicit length.
Value S(std::string_view s) {
  return Value::of_view(s);
}
Value B(bool b) {
  return Value::of_bool(b);
}
Value C(double re, double im) {
  return Value::of_complex(re, im);
}
const Value N = Value::nil_value();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The format and the wanted text are views, so they must refer to storage that outlives the table,
// as string literals do; only the operand list is owned.
struct Case {
  std::string_view format;
  std::vector<Value> args;
  std::string_view want;
};

// Each case starts from an empty string because append_printf adds to what is already there. The
// trace names the format, which the comparison alone would not show, and a mismatch does not stop
// the cases after it.
void expect_formats(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format));
    std::string out;
    tmpl::append_printf(out, c.format, c.args);
    EXPECT_EQ(out, c.want);
  }
}

// A precision sets the minimum digits and turns zero filling off: %08.3d of 7 gives 007 behind
// five spaces, and %.0d of 0 prints nothing. The 0x prefix is not counted in a zero-filled width,
// so %#08x of 255 is ten characters long. A number wider than its field is printed whole. As a
// character, -1 comes out as U+FFFD.
TEST(Printf, Integers) {
  expect_formats({
      {"%v|%d", {I(3), I(-42)}, "3|-42"},
      {"%5d|%-5d|%05d|%+d|% d", {I(42), I(42), I(-42), I(5), I(5)}, "   42|42   |-0042|+5| 5"},
      {"%.3d|%8.3d|%08.3d|%.0d|", {I(7), I(7), I(7), I(0)}, "007|     007|     007||"},
      {"%x|%X|%#x|%#X|%x", {I(255), I(255), I(255), I(255), I(-255)}, "ff|FF|0xff|0XFF|-ff"},
      {"%o|%#o|%O|%b|%#b", {I(8), I(8), I(8), I(5), I(5)}, "10|010|0o10|101|0b101"},
      {"%#08x", {I(255)}, "0x000000ff"},
      // the sign's place, a space or a '+', counts in the width that zeros fill
      {"[% 05d]|[% 05d]|[%+05d]|[%+05d]|[% +05d]|[% 05d]",
       {I(42), I(-42), I(42), I(-42), I(42), I(0)},
       "[ 0042]|[-0042]|[+0042]|[-0042]|[+0042]|[ 0000]"},
      {"[% 5d]|[% -5d]|[% 08.3d]|[% 03d]",
       {I(42), I(42), I(7), I(12345)},
       "[   42]|[ 42  ]|[     007]|[ 12345]"},
      {"%d", {I(INT64_MIN)}, "-9223372036854775808"},
      {"%c|%c|%c|%5c", {I(65), I(0x1F600), I(-1), I('x')}, "A|\xF0\x9F\x98\x80|\xEF\xBF\xBD|    x"},
      {"%q|%q|%q|%+q", {I('a'), I('\n'), I('\''), I(0xE9)}, R"('a'|'\n'|'\''|'\u00e9')"},
      {"%q|%+q|%q", {I(0x7F), I(0x7F), I(0x1F)}, R"('\x7f'|'\x7f'|'\x1f')"},
      {"%U|%U|%#U|%#U|%.6U",
       {I(65), I(0x1F600), I(65), I(1), I(65)},
       "U+0041|U+1F600|U+0041 'A'|U+0001|U+000041"},
  });
}

// Exact ties round to even: 0.5 under %.0f gives 0, and 0.25 under %.1f gives 0.2. Infinity is
// padded with spaces even under the 0 flag. In the %b case, 1 is written as 2^52 times 2^-52,
// hence 4503599627370496p-52; in the %x case, -0.75 is -1.5 times 2^-1, hence -0x1.8p-01.
TEST(Printf, Floats) {
  expect_formats({
      {"%5.1f", {F(3.14159)}, "  3.1"},
      {"%f|%.2f|%-8.2f|%08.2f|%+.1f|% .2f",
       {F(3.14159), F(3.14159), F(3.14159), F(-3.14159), F(2), F(1.5)},
       "3.141590|3.14|3.14    |-0003.14|+2.0| 1.50"},
      {"[% 08.2f]|[% 08.2f]|[%+08.2f]|[%+08.2f]|[% +08.2f]|[% -8.2f]",
       {F(3.14159), F(-3.14159), F(3.14159), F(-3.14159), F(3.14159), F(3.14159)},
       "[ 0003.14]|[-0003.14]|[+0003.14]|[-0003.14]|[+0003.14]|[ 3.14   ]"},
      {"[% 012.3e]|[% 012.3e]|[%+012.3e]|[% 08g]|[% 08g]|[%+08g]",
       {F(1234.5678), F(-1234.5678), F(1234.5678), F(1234.5), F(-1234.5), F(1234.5)},
       "[ 001.235e+03]|[-001.235e+03]|[+001.235e+03]|[ 01234.5]|[-01234.5]|[+01234.5]"},
      {"%e|%E|%.2e|%e",
       {F(1234.5678), F(1234.5678), F(0), F(1e-300)},
       "1.234568e+03|1.234568E+03|0.00e+00|1.000000e-300"},
      {"%g|%g|%g|%G|%.3g|%.0g",
       {F(1234.5678), F(1e6), F(100000), F(1e-7), F(1234.5678), F(2.5)},
       "1234.5678|1e+06|100000|1E-07|1.23e+03|2"},
      {"%v|%v|%v|%v|%.2v|%8v|",
       {F(1e6), F(1e21), F(1e-5), F(0.1), F(3.14159), F(1.5)},
       "1e+06|1e+21|1e-05|0.1|3.1|     1.5|"},
      {"%v|%g|%v|%g|%v|%g|%v|%g",
       {F(kInf), F(kInf), F(-kInf), F(-kInf), F(kNaN), F(kNaN), F(-0.0), F(-0.0)},
       "+Inf|+Inf|-Inf|-Inf|NaN|NaN|-0|-0"},
      {"%8v|%-8g|%08v|%+v|% g|%+g|%08g|%+.3v",
       {F(1e6), F(1e6), F(-1e6), F(1e6), F(1e6), F(kNaN), F(kInf), F(1234567)},
       "   1e+06|1e+06   |-001e+06|1e+06| 1e+06|+NaN|    +Inf|1.23e+06"},
      {"%F|%#.0f|%#g|%#.3g", {F(1.5), F(1), F(1), F(2)}, "1.500000|1.|1.00000|2.00"},
      {"%x|%X|%.1x|%x|%x",
       {F(1), F(1.5), F(1), F(-0.75), F(0)},
       "0x1p+00|0X1.8P+00|0x1.0p+00|-0x1.8p-01|0x0p+00"},
      {"%b", {F(1)}, "4503599627370496p-52"},
      {"%.0f|%.1f|%.3f", {F(0.5), F(0.25), F(1e20)}, "0|0.2|100000000000000000000.000"},
  });
}

// The verb and precision apply to both parts of a complex number, and the imaginary part carries a
// sign even when positive or NaN, because that sign also separates the two.
TEST(Printf, ComplexBoolNil) {
  expect_formats({
      {"%v|%.1f|%g", {C(1, 2), C(1, -2), C(0, 0.5)}, "(1+2i)|(1.0-2.0i)|(0+0.5i)"},
      {"%v|%g|%v",
       {C(1e6, -1234567), C(1e-5, 123456), C(kInf, kNaN)},
       "(1e+06-1.234567e+06i)|(1e-05+123456i)|(+Inf+NaNi)"},
      {"%t|%v|%5t|%-6t|", {B(true), B(false), B(true), B(false)}, "true|false| true|false |"},
      {"%v|%T|%5v|", {N, N, N}, "<nil>|<nil>|<nil>|"},
      {"%T %T %T %T %T",
       {I(3), F(1.5), S("a"), B(true), C(0, 1)},
       "int float64 string bool complex128"},
      {"%6T|%-6T|", {I(3), B(true)}, "   int|bool  |"},
  });
}

// For %s, width and precision count characters, not bytes: %.2s keeps the h and the two-byte é,
// and %3s puts two spaces before a lone é. For %x, precision counts input bytes, so %.1x of "hi"
// gives 68, while width counts the hex digits written. %#q uses backquotes unless the text itself
// contains one.
TEST(Printf, Strings) {
  expect_formats({
      {"%s|%5s|%-5s|%.1s|%.2s|%3s",
       {S("hi"), S("hi"), S("hi"), S("h\xC3\xA9llo"), S("h\xC3\xA9llo"), S("\xC3\xA9")},
       "hi|   hi|hi   |h|h\xC3\xA9|  \xC3\xA9"},
      {"%q|%+q|%#q|%#q|%q|%q",
       {S("a\"b\n"), S("\xC3\xA9"), S("ab"), S("a`b"), S("\xff"), S("\xE2\x80\xA8")},
       R"("a\"b\n"|"\u00e9"|`ab`|"a`b"|"\xff"|"\u2028")"},
      // DEL is escaped; an overlong form is its bytes, not the character it would spell
      {"%q|%+q|%q|%q|%+q",
       {S("a\x7f!"), S("\x7f"), S("\xE0\x80\x80"), S("\xF0\x80\x80\x80"), S("\xE0\x80\x80")},
       R"("a\x7f!"|"\x7f"|"\xe0\x80\x80"|"\xf0\x80\x80\x80"|"\xe0\x80\x80")"},
      {"%x|%X|% x|%# x|%#x|%.1x|%6x|",
       {S("hi"), S("\xff\x0a"), S("hi"), S("hi"), S("hi"), S("hi"), S("hi")},
       "6869|FF0A|68 69|0x68 0x69|0x6869|68|  6869|"},
      {"%v|%#v|%x|", {S("s"), S("s"), S("")}, "s|\"s\"||"},
  });
}

// The marker shows the operand with the verb's own flags and width, so %5z of 3 pads inside the
// parentheses. Nil has no type=value pair, only <nil>. A format that ends before its verb consumes
// no operand, so %- reports its operand as extra too; %5% needs none.
TEST(Printf, MisuseIsMarkedNotFatal) {
  expect_formats({
      {"%d", {S("x")}, "%!d(string=x)"},
      {"%d", {F(1.5)}, "%!d(float64=1.5)"},
      {"%s|%t", {I(3), I(3)}, "%!s(int=3)|%!t(int=3)"},
      {"%d|%s", {N, N}, "%!d(<nil>)|%!s(<nil>)"},
      {"%d", {B(true)}, "%!d(bool=true)"},
      {"%z|%+z|%5z", {I(3), I(3), I(3)}, "%!z(int=3)|%!z(int=+3)|%!z(int=    3)"},
      {"%\xC3\xA9", {I(1)}, "%!\xC3\xA9(int=1)"},
      {"%d", {}, "%!d(MISSING)"},
      {"%d %d", {I(1)}, "1 %!d(MISSING)"},
      {"x", {I(3)}, "x%!(EXTRA int=3)"},
      {"%d", {I(1), S("a"), N}, "1%!(EXTRA string=a, <nil>)"},
      {"100%", {}, "100%!(NOVERB)"},
      {"%-", {I(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%%|%5%", {}, "%|%"},
  });
}

// A negative star width means left alignment, so -5 acts like %-5d. A rejected width or precision
// still uses up its operand, and the verb goes on with the next. After %[1]d a plain %d continues
// from operand 2. In %[2]*[1]d the width 5 comes from operand 2 and the value 12 from operand 1.
// The bad-index cases leave their operand unused, yet no EXTRA marker follows.
TEST(Printf, StarAndIndexes) {
  expect_formats({
      {"%*d|%-*d|%*d|", {I(5), I(42), I(5), I(42), I(-5), I(42)}, "   42|42   |42   |"},
      {"%.*f", {I(2), F(3.14159)}, "3.14"},
      {"%*d", {S("x"), I(42)}, "%!(BADWIDTH)42"},
      {"%.*d", {I(-1), I(42)}, "%!(BADPREC)42"},
      {"%*d", {I(10'000'000), I(1)}, "%!(BADWIDTH)1"},
      {"%[2]d %[1]d", {I(1), I(2)}, "2 1"},
      {"%[1]d %d", {I(5), I(6)}, "5 6"},
      {"%[3]d", {I(1)}, "%!d(BADINDEX)"},
      {"%[2]*[1]d", {I(12), I(5)}, "   12"},
      {"%[x]d", {I(1)}, "%!d(BADINDEX)"},
      {"%99999999999d", {I(1)}, "%!(NOVERB)%!(EXTRA int=1)"},
  });
}

// print puts a space between two neighbours only when neither is a string, so 1, 2, "a", 3, 4
// becomes "1 2a3 4"; println separates every pair and ends the line even with no operands.
TEST(Printf, PrintJoinsOperands) {
  struct PrintCase {
    std::vector<Value> args;
    std::string_view print;
    std::string_view println;
  };
  for (const PrintCase& c : std::vector<PrintCase>{
           {{I(1), I(2)}, "1 2", "1 2\n"},
           {{S("a"), S("b")}, "ab", "a b\n"},
           {{S("a"), I(1), S("b")}, "a1b", "a 1 b\n"},
           {{I(1), I(2), S("a"), I(3), I(4)}, "1 2a3 4", "1 2 a 3 4\n"},
           {{N, B(true), C(1, -1)}, "<nil> true (1-1i)", "<nil> true (1-1i)\n"},
           {{F(1e6), F(-0.0), F(kInf), F(-kInf), F(kNaN)},
            "1e+06 -0 +Inf -Inf NaN",
            "1e+06 -0 +Inf -Inf NaN\n"},
           {{}, "", "\n"},
       }) {
    std::string print;
    std::string println;
    tmpl::append_print(print, c.args);
    tmpl::append_println(println, c.args);
    EXPECT_EQ(print, c.print);
    EXPECT_EQ(println, c.println);
  }
}

// Checks that literals written in a page reach printf with the expected kinds: %x gives ff for the
// integer 255 but 6869 for the string "hi", and 1i arrives as complex128.
TEST(Printf, FromAPage) {
  const tmpl_test::PageRun run = tmpl_test::run_page(
      R"({{printf "%5.1f|%x|%x|%q|%T %T %T %T %T %T" 3.14159 255 "hi" "a" 3 1.5 "a" true 1i nil}})");
  // An empty exec_error alone does not prove the page ran: run_page returns early on a parse error
  // and leaves it empty. The output comparison below catches that case.
  EXPECT_EQ(run.exec_error, "");
  EXPECT_EQ(run.output, R"(  3.1|ff|6869|"a"|int float64 string bool complex128 <nil>)");
}

}  // namespace
