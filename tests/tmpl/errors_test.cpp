// Malformed pages and failing executions, with the exact error texts they produce.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tmpl/page_runner.h"

namespace {

using tmpl_test::run_page;

// Both members are views onto string literals, which live as long as the program, so rows can be
// copied freely. What `want` holds depends on the loop that reads it: the whole error text where
// it is compared with EXPECT_EQ, just the ending in FunctionMessages.
struct Case {
  std::string_view page;
  std::string_view want;
};

TEST(ParseErrors, UnclosedActionsAndComments) {
  for (const Case& c : {
           // The loop deduces its element type from this row, the one that spells out Case; the
           // bare brace pairs after it then convert to that type. If no row named Case, the loop
           // would not compile.
           Case{"{{", "template: T:1: unclosed action"},
           {"{{.}}{{", "template: T:1: unclosed action"},
           {"{{\n\n", "template: T:3: unclosed action started at T:1"},
           {"a\n{{ .\n\n", "template: T:4: unclosed action started at T:2"},
           {"{{if 1}}\n{{end", "template: T:2: unclosed action"},
           {"{{1\n\"abc}}", "template: T:2: unterminated quoted string in action started at T:1"},
           {"{{(1}}", "template: T:1: unclosed left paren"},
           {"{{/* x", "template: T:1: unclosed comment"},
           {"x\n{{- /* x\n\n", "template: T:2: unclosed comment"},
           {"{{/* x */ }}", "template: T:1: comment ends before closing delimiter"},
           {"{{/* x */-}}", "template: T:1: comment ends before closing delimiter"},
           {"{{/* a */ b */}}", "template: T:1: comment ends before closing delimiter"},
       }) {
    // The rows share one assertion, so its source location cannot tell them apart; the trace puts
    // the failing page into the report.
    SCOPED_TRACE(std::string(c.page));
    // A page that parses without complaint leaves parse_error empty, so a malformed page that is
    // wrongly accepted fails here too.
    EXPECT_EQ(run_page(c.page).parse_error, c.want);
  }
}

// Two number messages are kept apart. "bad number syntax" is for a stray character straight after
// a number, as in 1a or 1-. "illegal number syntax" is for text that scans as a number but has no
// value: 08 has a digit outside octal, 1__0 doubles the separator, 1e400 is too large for a
// double. Integers get an overflow message of their own just past the 64-bit signed range, at
// 9223372036854775808 and -9223372036854775809.
TEST(ParseErrors, Tokens) {
  for (const Case& c : {
           // An invalid byte is reported as the replacement character it decodes to: \xff in the
           // page becomes U+FFFD, followed by that character's three UTF-8 bytes in quotes. A
           // control character such as U+0001 is named by its code point alone, so that it never
           // reaches the message raw.
           Case{R"({{"abc}})", "template: T:1: unterminated quoted string"},
           {"{{`abc}}", "template: T:1: unterminated raw quoted string"},
           {"{{'a}}", "template: T:1: unterminated character constant"},
           {"{{'ab'}}", "template: T:1: malformed character constant: 'ab'"},
           {R"({{"\q"}})", R"(template: T:1: malformed string constant: "\q")"},
           {R"({{"\ud800"}})", R"(template: T:1: malformed string constant: "\ud800")"},
           {"{{1a}}", R"(template: T:1: bad number syntax: "1a")"},
           {"{{1-}}", R"(template: T:1: bad number syntax: "1-")"},
           {"{{99999999999999999999}}",
            R"(template: T:1: integer overflow: "99999999999999999999")"},
           {"{{9223372036854775808}}", R"(template: T:1: integer overflow: "9223372036854775808")"},
           {"{{-9223372036854775809}}",
            R"(template: T:1: integer overflow: "-9223372036854775809")"},
           {"{{1e400}}", R"(template: T:1: illegal number syntax: "1e400")"},
           {"{{08}}", R"(template: T:1: illegal number syntax: "08")"},
           {"{{1__0}}", R"(template: T:1: illegal number syntax: "1__0")"},
           {"{{0x}}", R"(template: T:1: illegal number syntax: "0x")"},
           {"{{0x1.8}}", R"(template: T:1: illegal number syntax: "0x1.8")"},
           {"{{1i+2i}}", R"(template: T:1: illegal number syntax: "1i+2i")"},
           {"{{\x01}}", "template: T:1: unrecognized character in action: U+0001"},
           {"{{\xff}}", "template: T:1: unrecognized character in action: U+FFFD '\xEF\xBF\xBD'"},
           {"{{.A-}}", "template: T:1: bad character U+002D '-'"},
           {"{{1 :2}}", "template: T:1: expected :="},
           {"{{1}", R"(template: T:1: unexpected "}" in operand)"},
           {"{{1)}}", R"x(template: T:1: unexpected ")" in command)x"},
           {"{{| 1}}", R"(template: T:1: unexpected "|" in command)"},
           {R"({{print "a long string"x}})", R"(template: T:1: unexpected "x" in operand)"},
           {R"({{print 1 "a long string" 2 | "a"}})",
            "template: T:1: non executable command in pipeline stage 2"},
       }) {
    SCOPED_TRACE(std::string(c.page));
    // These pages are all a single line, so the line number stays 1 and the table pins down the
    // wording alone.
    EXPECT_EQ(run_page(c.page).parse_error, c.want);
  }
}

TEST(ParseErrors, Structure) {
  for (const Case& c : {
           // An unexpected token is quoted in the message, and a long one is cut after ten
           // characters: the string "a long string" with its opening quote becomes "a long st
           // followed by three dots, its own quote escaped. Short tokens such as 1 appear whole.
           Case{"{{end}}", "template: T:1: unexpected {{end}}"},
           {"{{else}}", "template: T:1: unexpected {{else}}"},
           {"{{}}", "template: T:1: missing value for command"},
           {"{{range}}", "template: T:1: missing value for range"},
           {"{{if}}", "template: T:1: missing value for if"},
           {"{{with}}x{{end}}", "template: T:1: missing value for with"},
           {"{{()}}", "template: T:1: missing value for parenthesized pipeline"},
           {"{{if 1}}", "template: T:1: unexpected EOF"},
           {"{{if 1}}\n\n", "template: T:3: unexpected EOF"},
           {"{{if 1}}{{else}}{{else}}{{end}}", "template: T:1: expected end; found {{else}}"},
           {"{{range .}}{{else if 1}}{{end}}", "template: T:1: unexpected <if> in input"},
           {"{{else 1}}", R"(template: T:1: unexpected "1" in else)"},
           {R"({{if 1}}{{else "a long string"}}{{end}})",
            R"(template: T:1: unexpected "\"a long st"... in else)"},
           {"{{if 1}}{{end 1}}", R"(template: T:1: unexpected "1" in end)"},
           {"{{1 | 2}}", "template: T:1: non executable command in pipeline stage 2"},
           {"{{1 |}}", "template: T:1: missing command after | in command"},
           {R"({{"a".A}})", R"(template: T:1: unexpected . after term "\"a\"")"},
           {"{{nil.A}}", R"(template: T:1: unexpected . after term "nil")"},
           {"{{foo}}", R"(template: T:1: function "foo" not defined)"},
           {"{{template .}}", "template: T:1: unexpected <.> in template clause"},
           {R"({{define "a" 1}}{{end}})", R"(template: T:1: unexpected "1" in define clause)"},
           {"{{define a}}{{end}}", R"(template: T:1: unexpected "a" in define clause)"},
           {R"({{define "a"}})", "template: T:1: unexpected EOF"},
           {R"({{define "a"}}{{else}}{{end}})",
            "template: T:1: unexpected {{else}} in define clause"},
           {R"({{if 1}}{{define "a"}}{{end}}{{end}})",
            "template: T:1: unexpected <define> in command"},
           {R"({{block "b"}}{{end}})", "template: T:1: missing value for block clause"},
           {R"({{block "b" .}}{{else}}{{end}})",
            "template: T:1: unexpected {{else}} in block clause"},
           {"{{break}}", "template: T:1: {{break}} outside {{range}}"},
           {"{{continue}}", "template: T:1: {{continue}} outside {{range}}"},
           {"{{range 1}}{{else}}{{break}}{{end}}", "template: T:1: {{break}} outside {{range}}"},
           {R"({{range 1}}{{block "b" .}}{{continue}}{{end}}{{end}})",
            "template: T:1: {{continue}} outside {{range}}"},
           {"{{range 1}}{{break 1}}{{end}}", R"(template: T:1: unexpected "1" in {{break}})"},
           {"{{range $a, $b, $c := 1}}{{end}}", "template: T:1: too many declarations in range"},
           {"{{$a, $b := 1}}", "template: T:1: too many declarations in command"},
           {"{{range $a, 1}}{{end}}", "template: T:1: range can only initialize variables"},
       }) {
    SCOPED_TRACE(std::string(c.page));
    EXPECT_EQ(run_page(c.page).parse_error, c.want);
  }
}

// Variables are resolved while parsing, so a use out of scope fails even if its action would never
// run: the template "t" that reads $x below is defined but not called. A {{define}} or {{block}}
// body starts a new scope that does not see the page's variables, and a variable declared by a
// control structure ends with it.
TEST(ParseErrors, VariableScope) {
  for (const Case& c : {
           // Assigning with = needs an earlier declaration, and := makes its name visible after
           // the right side has been parsed, which is why $x := $x finds nothing to read.
           Case{"{{$x}}", R"(template: T:1: undefined variable "$x")"},
           {"{{$x = 1}}", R"(template: T:1: undefined variable "$x")"},
           {"{{$x := $x}}", R"(template: T:1: undefined variable "$x")"},
           {"{{if 1}}{{$x := 1}}{{end}}{{$x}}", R"(template: T:1: undefined variable "$x")"},
           // The first branch's variables do not exist when the else branch runs.
           {"{{if 0}}{{$x := 1}}{{else}}{{$x}}{{end}}",
            R"(template: T:1: undefined variable "$x")"},
           {"{{range $i := 1}}{{end}}{{$i}}", R"(template: T:1: undefined variable "$i")"},
           {R"({{$x := 1}}{{define "t"}}{{$x}}{{end}})",
            R"(template: T:1: undefined variable "$x")"},
           {R"({{$x := 1}}{{block "t" .}}{{$x}}{{end}})",
            R"(template: T:1: undefined variable "$x")"},
       }) {
    SCOPED_TRACE(std::string(c.page));
    EXPECT_EQ(run_page(c.page).parse_error, c.want);
  }
}

TEST(ParseErrors, NameTheTemplateAndTheLineOfTheFault) {
  // The empty braces leave the execution options at their defaults, just to reach the third
  // argument, which replaces the template name T seen in the other tests.
  const tmpl_test::PageRun run =
      run_page("<!DOCTYPE html>\n<script>\nif (a {{ b) {}\n</script>\n", {}, "Talvora.html");
  EXPECT_EQ(run.parse_error, R"(template: Talvora.html:3: function "b" not defined)");
}

// The text between < and > is printed back from the parsed page, not copied from it: the extra
// spaces in {{index   "abc"  (len "abc")}} come out as single ones. The name after "executing" is
// the template being run, so a fault inside "d" names "d" even though the page called it.
TEST(ExecErrors, ExactTexts) {
  for (
      const Case& c : {
          Case{
              R"({{template "nope"}})",
              R"(template: T:1:11: executing "T" at <{{template "nope"}}>: template "nope" not defined)"},
          {"x\n  {{template \"nope\" 1}}",
           R"(template: T:2:13: executing "T" at <{{template "nope" 1}}>: template "nope" not defined)"},
          {R"({{define "d"}}{{template "nope"}}{{end}}{{template "d"}})",
           R"(template: T:1:25: executing "d" at <{{template "nope"}}>: template "nope" not defined)"},
          {R"({{index "abc" 5}})",
           R"(template: T:1:2: executing "T" at <index "abc" 5>: error calling index: index out of range: 5)"},
          {R"({{index   "abc"  (len "abc")}})",
           R"(template: T:1:2: executing "T" at <index "abc" (len "abc")>: error calling index: index out of range: 3)"},
          {R"({{with "s"}}{{.A}}{{end}})",
           R"(template: T:1:14: executing "T" at <.A>: can't evaluate field A in type string)"},
          {"{{with 1}}{{.A.B}}{{end}}",
           R"(template: T:1:14: executing "T" at <.A.B>: can't evaluate field A in type int)"},
          {"{{$x := 1.5}}{{$x.A}}",
           R"(template: T:1:17: executing "T" at <$x.A>: can't evaluate field A in type float64)"},
          {"{{(1).A}}",
           R"(template: T:1:5: executing "T" at <(1).A>: can't evaluate field A in type int)"},
          {"{{len}}",
           R"(template: T:1:2: executing "T" at <len>: wrong number of args for len: want 1 got 0)"},
          {R"({{"a" | len "b"}})",
           R"(template: T:1:8: executing "T" at <len>: wrong number of args for len: want 1 got 2)"},
          {"{{printf}}",
           R"(template: T:1:2: executing "T" at <printf>: wrong number of args for printf: want at least 1 got 0)"},
          {"{{nil}}", R"(template: T:1:2: executing "T" at <nil>: nil is not a command)"},
          {"{{1 2}}",
           R"(template: T:1:2: executing "T" at <1>: can't give argument to non-function 1)"},
          {"{{printf 1}}", R"(template: T:1:9: executing "T" at <1>: expected string; found 1)"},
          {"{{printf nil}}",
           R"(template: T:1:9: executing "T" at <nil>: cannot assign nil to string)"},
          {"{{printf .}}",
           R"(template: T:1:9: executing "T" at <.>: invalid value; expected string)"},
          {"{{$x := 1}}{{printf $x}}",
           R"(template: T:1:20: executing "T" at <$x>: wrong type for value; expected string; got int)"},
          {R"({{range "abc"}}{{end}})",
           R"(template: T:1:8: executing "T" at <"abc">: range can't iterate over abc)"},
          {"{{range $i, $e := 3}}{{end}}",
           R"(template: T:1:18: executing "T" at <3>: can't use 3 to iterate over more than one variable)"},
      }) {
    SCOPED_TRACE(std::string(c.page));
    const tmpl_test::PageRun run = run_page(c.page);
    // These faults must pass the parser and show up while running. An unknown template name is one
    // of them, since a page may call a template before defining it.
    EXPECT_EQ(run.parse_error, "");
    EXPECT_EQ(run.exec_error, c.want);
  }
}

// Just the ending is compared, because the position and the quoted action before it are covered by
// ExactTexts.
TEST(ExecErrors, FunctionMessages) {
  // The message after "error calling NAME: " for each way a function can refuse.
  for (const Case& c : {
           // Limits worth tracing: {{index "ab" 0 0}} fails on its second index, as the first
           // already gave an int. A million spaces reach 16000000 bytes after four doublings and
           // the fifth would pass 16777216, so print refuses. Two strings of 9000000 make 18000000
           // for printf. For js the input is within bounds, 8 characters doubled 19 times being
           // 4194304, but every < grows to six bytes, 25165824 in all.
           Case{R"({{index "abc" -1}})", "error calling index: index out of range: -1"},
           {R"({{index "abc" "x"}})",
            "error calling index: cannot index slice/array with type string"},
           {R"({{index "abc" .}})", "error calling index: cannot index slice/array with nil"},
           {"{{index 1 0}}", "error calling index: can't index item of type int"},
           {R"({{index "ab" 0 0}})", "error calling index: can't index item of type int"},
           {"{{index . 0}}", "error calling index: index of untyped nil"},
           {R"({{slice "abc" 2 1}})", "error calling slice: invalid slice index: 2 > 1"},
           {R"({{slice "abc" 4}})", "error calling slice: index out of range: 4"},
           {R"({{slice "abc" 1 2 3}})", "error calling slice: cannot 3-index slice a string"},
           {R"({{slice "abc" 1 2 3 4}})", "error calling slice: too many slice indexes: 4"},
           {"{{slice 1.5}}", "error calling slice: can't slice item of type float64"},
           {"{{len 3}}", "error calling len: len of type int"},
           {"{{len nil}}", "error calling len: len of untyped nil"},
           {"{{eq 1}}", "error calling eq: missing argument for comparison"},
           {R"({{eq 1 "a"}})", "error calling eq: incompatible types for comparison"},
           {"{{eq 1 1.0}}", "error calling eq: incompatible types for comparison"},
           {"{{ne 1i 1}}", "error calling ne: incompatible types for comparison"},
           {"{{lt 1 1.5}}", "error calling lt: incompatible types for comparison"},
           {"{{lt true false}}", "error calling lt: invalid type for comparison"},
           {"{{le . 1}}", "error calling le: invalid type for comparison"},
           {"{{gt 1i 2i}}", "error calling gt: invalid type for comparison"},
           {"{{call 1}}", "error calling call: non-function 1 of type int"},
           {"{{call .}}", "error calling call: call of nil"},
           // A page that keeps doubling a string is stopped before memory runs out.
           {R"({{$x := printf "%1000000s" ""}}{{range 20}}{{$x = print $x $x}}{{end}})",
            "error calling print: result longer than 16777216 bytes"},
           {R"({{$x := printf "%9000000s" ""}}{{printf "%s%s" $x $x}})",
            "error calling printf: result longer than 16777216 bytes"},
           {R"({{$x := "<<<<<<<<"}}{{range 19}}{{$x = print $x $x}}{{end}}{{js $x}})",
            "error calling js: result longer than 16777216 bytes"},
       }) {
    SCOPED_TRACE(std::string(c.page));
    // Copied out because the result of run_page is a temporary that ends with this statement.
    const std::string error = run_page(c.page).exec_error;
    // An empty `want` would match whatever came back, so a row here must carry some text.
    EXPECT_TRUE(error.ends_with(c.want)) << error;
  }
}

// A loop with an empty body writes nothing, so no limit on output could stop it; counting steps
// does. The error points at column 8, the loop's count, and quotes the whole range.
TEST(ExecErrors, StepBudget) {
  tmpl::ExecOptions options;
  options.max_steps = 1000;
  const tmpl_test::PageRun run = run_page("{{range 100000000}}{{end}}", options);
  EXPECT_EQ(
      run.exec_error,
      R"(template: T:1:8: executing "T" at <{{range 100000000}}{{end}}>: execution step budget exceeded)");
  // Within the budget, nothing changes.
  options.max_steps = 1'000'000;
  // The "ok" after the loop shows that execution reached the end of the page and was not cut short
  // quietly.
  EXPECT_EQ(run_page("{{range 1000}}{{end}}ok", options).output, "ok");
}

// At namespace scope so that a plain function with no captures can count into it.
int yields = 0;
void count_yield() {
  ++yields;
}

// The bounds allow one yield per roughly 3300 to 5000 iterations, as 100000 divided by 30 and by
// 20 shows. Changing how many steps an iteration costs, or how often execution yields, can move
// the count out of them.
TEST(ExecErrors, LongExecutionsYield) {
  // The counter outlives the test, so without this a repeated run in the same process would add to
  // the old count and break the upper bound.
  yields = 0;
  tmpl::ExecOptions options;
  options.yield = count_yield;
  // The loop has to finish without an error, or the count would cover just part of it.
  EXPECT_EQ(run_page("{{range 100000}}{{end}}", options).exec_error, "");
  // Zero yields would mean the hook was never called, and a long page would then hold its thread
  // until done.
  EXPECT_GE(yields, 20);
  EXPECT_LE(yields, 30);  // every few thousand steps, not every step
}

}  // namespace
