// Pages and what they render to, one table per area of the language.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tmpl/page_runner.h"

namespace {

using tmpl_test::run_page;

// A view made from a literal stops at the first NUL byte, so a page that needs one spells it as an
// escape inside a raw string and lets the template language decode it.
struct Case {
  std::string_view page;
  std::string_view want;
};

// The checks are the non-fatal kind, so one bad row does not hide the rows after it.
void expect_renders(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page));
    const tmpl_test::PageRun run = run_page(c.page);
    // Output written before a failure is kept, so matching output alone would not prove that a
    // page ran to its end. Checking both errors first also puts the cause ahead of the difference
    // in the report.
    EXPECT_EQ(run.parse_error, "");
    EXPECT_EQ(run.exec_error, "");
    EXPECT_EQ(run.output, c.want);
  }
}

// A marker is a dash with white space on its inner side, and it removes all white space next to
// the action, line ends included. It works on its own side alone: "a {{- 1}} b" loses the space on
// the left and gives "a1 b". Closing braces with no action open are ordinary text.
TEST(Exec, TextAndTrimMarkers) {
  expect_renders({
      {"", ""},
      {"plain <b>page</b>\n\twith } and { and }}\n", "plain <b>page</b>\n\twith } and { and }}\n"},
      {"{{.}}", "<no value>"},
      {"a{{/* note */}}b", "ab"},
      {"a{{/* spans\nlines */}}b", "ab"},
      {"a \n\t{{- /* c */ -}} \r\n b", "ab"},
      {"a  \r\n {{- 1 -}} \n  b", "a1b"},
      {"a {{- 1}} b", "a1 b"},
      {"a {{1 -}} b", "a 1b"},
      {"a {{-\n1\t-}}\tb", "a1b"},
      {"{{-3}}", "-3"},  // no space after "-": a negative number, not a trim marker
      {"{{\n.\n}}", "<no value>"},
      {"{{- .}}", "<no value>"},
  });
}

// Character constants are integers, so 'a' prints 97. A leading zero means octal for an integer,
// 017 being 15, but not for an imaginary number, where 010i is 10i. A float too small for a double
// becomes 0. Raw strings keep their backslashes but lose carriage returns.
TEST(Exec, Constants) {
  // One expected text is split into two literals after \xA9, because a C++ hex escape takes in all
  // hex digits that follow and would swallow the two letters A.
  expect_renders({
      {"{{true}} {{false}}", "true false"},
      {"{{1}} {{-1}} {{+7}} {{0}}", "1 -1 7 0"},
      {"{{0x1F}} {{0X1f}} {{0o17}} {{017}} {{0b101}} {{1_000_000}} {{0x_ff}}",
       "31 31 15 15 5 1000000 255"},
      {"{{9223372036854775807}} {{-9223372036854775808}}",
       "9223372036854775807 -9223372036854775808"},
      {"{{1.5}} {{1.0}} {{100000.0}} {{1e6}} {{1e20}} {{1e21}} {{1.5e300}}",
       "1.5 1 100000 1e+06 1e+20 1e+21 1.5e+300"},
      {"{{1e-5}} {{0.0001}} {{1.25e-7}} {{.5}} {{5.}} {{-0.0}} {{0.1}}",
       "1e-05 0.0001 1.25e-07 0.5 5 -0 0.1"},
      {"{{0x1p-2}} {{0x1.8p1}} {{1_0.5}} {{1e-400}}", "0.25 3 10.5 0"},
      {"{{1+2i}} {{2i}} {{0i}} {{1.5-0.5i}} {{-1+1e3i}} {{010i}}",
       "(1+2i) (0+2i) (0+0i) (1.5-0.5i) (-1+1000i) (0+10i)"},
      {R"({{'a'}} {{'\n'}} {{'\x41'}} {{'\101'}} {{'\u00e9'}} {{'é'}} {{'\''}} {{'"'}})",
       "97 10 65 65 233 233 39 34"},
      {R"({{"a\"b\\c\td"}}|{{"\u00e9\x41\101\U0001F600"}}|{{"it's"}})",
       "a\"b\\c\td|\xC3\xA9"
       "AA\xF0\x9F\x98\x80|it's"},
      {"{{`raw \\n \"q\"`}}|{{`a\r\nb`}}", "raw \\n \"q\"|a\nb"},
  });
}

// A field of nil is nil again and not an error, so a chain of any length here still prints <no
// value>. The same lookup on a typed value, such as an int, fails.
TEST(Exec, FieldsOfTheEmptyData) {
  expect_renders({
      {"{{.A}}", "<no value>"},
      {"{{.A.B.C}}", "<no value>"},
      {"{{$.A}}", "<no value>"},
      {"{{(.).A}}", "<no value>"},
      {"{{with .A}}x{{else}}none{{end}}", "none"},
  });
}

// A piped value becomes the last argument of the next command: 3 | printf "%d-%d" 4 gives 4-3, and
// "x" sent through printf with "y" makes "yx", of length 2.
TEST(Exec, Pipelines) {
  expect_renders({
      {R"({{"abc" | len}})", "3"},
      {R"({{3 | printf "%d-%d" 4}})", "4-3"},
      {R"({{"x" | printf "%s%s" "y" | len}})", "2"},
      {R"({{len (print "ab" "cd")}})", "4"},
      {R"({{((("deep")))}} {{(1)}})", "deep 1"},
      {R"({{print (len "a") (len "bb")}})", "1 2"},
      {R"({{"<b>"}})", "<b>"},  // printed values are never escaped on their own
  });
}

// Declaring with := inside a body makes a new variable that ends with the body, while = changes
// the outer one: the two rows that start from "a" give "ba" and "b". A variable declared in the
// head of an if or range is still visible in its {{else}}. Assigning in a range head leaves the
// last index behind, 1 for a count of 2. Inside a called template $ is the value passed to it.
TEST(Exec, Variables) {
  expect_renders({
      {"{{$x := 1}}{{$x}}", "1"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"{{$}}", "<no value>"},
      {R"({{$x := "a"}}{{if true}}{{$x := "b"}}{{$x}}{{end}}{{$x}})", "ba"},
      {R"({{$x := "a"}}{{if true}}{{$x = "b"}}{{end}}{{$x}})", "b"},
      {"{{with $x := 5}}{{$x}}{{.}}{{end}}", "55"},
      {"{{if $x := 0}}{{else}}{{$x}}{{end}}", "0"},
      {"{{range $i := 3}}{{$i}}{{.}}{{end}}", "001122"},
      {"{{$i := 9}}{{range $i = 2}}{{end}}{{$i}}", "1"},
      {"{{range $n := 0}}x{{else}}{{$n}}{{end}}", "0"},
      {R"({{$x := "page"}}{{define "t"}}{{$}}{{end}}{{template "t" 5}}{{$x}})", "5page"},
  });
}

// A chain of {{else if}} or {{else with}} is closed by a single {{end}}. Inside with, the dot is
// the value that was tested, which for {{else with "z"}} is "z" and not the outer data.
TEST(Exec, Conditionals) {
  expect_renders({
      {"{{if 1}}yes{{end}}", "yes"},
      {"{{if 0}}yes{{else}}no{{end}}", "no"},
      {"{{if 0}}a{{else if 1}}b{{else}}c{{end}}", "b"},
      {"{{if 0}}a{{else if 0}}b{{else}}c{{end}}", "c"},
      {R"({{with "x"}}{{.}}{{end}})", "x"},
      {R"({{with ""}}a{{else}}b{{end}})", "b"},
      {R"({{with 0}}a{{else with "z"}}{{.}}{{end}})", "z"},
  });
}

// Zero of each number kind, false, the empty string and nil count as false. A string is judged by
// its length and not its content, so "0" and a single space are true.
TEST(Exec, Truth) {
  struct Truth {
    std::string_view expr;
    bool want;
  };
  for (const Truth t : {Truth{"false", false},
                        {"0", false},
                        {"0.0", false},
                        {"0i", false},
                        {R"("")", false},
                        {".", false},
                        {"not 1", false},
                        {"true", true},
                        {"1", true},
                        {"-1", true},
                        {"0.5", true},
                        {"1i", true},
                        {R"("0")", true},
                        {R"(" ")", true},
                        {"not nil", true}}) {
    SCOPED_TRACE(std::string(t.expr));
    const std::string page = "{{if " + std::string(t.expr) + "}}T{{else}}F{{end}}";
    // An expression that fails to evaluate prints neither letter, so its row fails here without a
    // separate check of the error.
    EXPECT_EQ(run_page(page).output, t.want ? "T" : "F");
  }
}

// Ranging over an integer counts from 0 up to one below it; zero, negative numbers and nil take
// the {{else}} branch. In the nested row {{break}} leaves the inner loop alone: each outer pass
// prints 0, stops at 1, then prints the bar, giving "0|0|".
TEST(Exec, Range) {
  expect_renders({
      {"{{range 3}}{{.}}{{end}}", "012"},
      {"{{range 0}}x{{else}}empty{{end}}", "empty"},
      {"{{range -2}}x{{else}}empty{{end}}", "empty"},
      {"{{range .}}x{{else}}empty{{end}}", "empty"},
      {"{{range $x := .}}x{{else}}empty{{end}}", "empty"},
      {"{{range and nil}}x{{else}}empty{{end}}", "empty"},  // nil reaches range only this way
      {"{{range 5}}{{if eq . 3}}{{break}}{{end}}{{.}}{{end}}", "012"},
      {"{{range 5}}{{if eq . 1 3}}{{continue}}{{end}}{{.}}{{end}}", "024"},
      {"{{range 2}}{{range 3}}{{if eq . 1}}{{break}}{{end}}{{.}}{{end}}|{{end}}", "0|0|"},
      {"{{range 3}}{{$y := .}}{{$y}}{{end}}", "012"},  // body variables start afresh each time
  });
}

// Names are looked up when a call runs, so a template may be defined after its use. A later
// definition replaces an earlier one, a block's default body included, unless the new body is just
// white space: redefining "a" as two spaces keeps "A". The same rule lets a definition named T
// survive the page's own blank text.
TEST(Exec, TemplatesAndBlocks) {
  expect_renders({
      {R"({{define "a"}}A{{.}}{{end}}{{template "a" 1}}{{template "a"}})", "A1A<no value>"},
      {R"({{template "b"}}{{define "b"}}B{{end}})", "B"},
      {R"({{block "b" 7}}[{{.}}]{{end}})", "[7]"},
      {R"({{block "b" .}}default{{end}}{{define "b"}}custom{{end}})", "custom"},
      {R"({{define "a"}}A{{end}}{{define "a"}}  {{end}}{{template "a"}})", "A"},
      {R"({{define "a"}}A{{end}}{{define "a"}}B{{end}}{{template "a"}})", "B"},
      {R"({{define "T"}}own body{{end}}  )", "own body"},  // T is the page's own name
      {R"({{define "r"}}{{if .}}{{.}}|{{template "r" (slice . 1)}}{{end}}{{end}})"
       R"({{template "r" "abc"}})",
       "abc|bc|c|"},
  });
}

// `and` returns its first false argument or else the last, `or` its first true one or else the
// last. Indexing an empty string would be an error, so the rows that contain it also prove that
// evaluation stops early. A piped value comes last: 1 | and 2 is and 2 1, which gives 1.
TEST(Exec, LogicFunctions) {
  expect_renders({
      {"{{and 1 0 2}} {{and 1 2}} {{and . 1}}", "0 2 <no value>"},
      {R"({{or 0 "" "x" 1}}|{{or 0 ""}}|{{or 0 1.5}})", "x||1.5"},
      {R"({{or 1 (index "" 5)}} {{and 0 (index "" 5)}})", "1 0"},  // later arguments unevaluated
      {"{{1 | and 2}} {{0 | or 0}}", "1 0"},
      {"{{not 0}} {{not 1}} {{not \"\"}} {{not nil}} {{not .}}", "true false true true true"},
  });
}

// Strings are handled as bytes: "héllo" has length 6 because é takes two, and index returns a
// byte's number. A slice may start at the length itself, so position 5 of "hello" gives an empty
// string.
TEST(Exec, StringFunctions) {
  expect_renders({
      {R"({{len "héllo"}} {{len ""}})", "6 0"},
      {R"({{index "abc" 0}} {{index "abc" 2}} {{index "abc"}})", "97 99 abc"},
      {R"({{slice "hello" 1 3}}|{{slice "hello" 2}}|{{slice "hello"}}|{{slice "hello" 5}})",
       "el|llo|hello|"},
      {R"({{html "<a href=\"x\">'&'</a>"}})",
       "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;"},
      {R"({{html "a\x00b"}}|{{html 1 "<" 2}}|{{"<b>" | html}}|{{html}})",
       "a\xEF\xBF\xBD"
       "b|1&lt;2|&lt;b&gt;|"},
      {R"({{js "a\\b'c\"d<e>f&g=h\ni"}})", R"(a\\b\'c\"d\u003Ce\u003Ef\u0026g\u003Dh\u000Ai)"},
      {"{{js \"\xC3\xA9\xE2\x80\xA8\x7F\"}}", "\xC3\xA9\\u2028\x7F"},
      // every C0 control, to the top of the range
      {R"({{js "\x00\x01\x08\x0b\x1e\x1f\x20!"}})", R"(\u0000\u0001\u0008\u000B\u001E\u001F !)"},
      // overlong forms are invalid bytes, which pass through, not a NUL to escape
      {"{{js \"\xE0\x80\x80|\xF0\x80\x80\x80|\xC0\x80\"}}",
       "\xE0\x80\x80|\xF0\x80\x80\x80|\xC0\x80"},
      {R"({{urlquery "a b&c=d/é~-_.?"}})", "a+b%26c%3Dd%2F%C3%A9~-_.%3F"},
      {R"({{urlquery 1 "x y"}})", "1x+y"},
  });
}

// With more than two arguments eq asks whether the first equals one of the others, and it stops at
// a match: eq 1 1 "a" is true although comparing 1 with "a" alone is an error.
TEST(Exec, Comparisons) {
  expect_renders({
      {R"({{eq 1 1}} {{eq 1 2}} {{eq 1 2 1}} {{eq "a" "a"}} {{eq 1.5 1.5}} {{eq true true}})",
       "true false true true true true"},
      {R"({{eq 1i 1i}} {{eq . 1}} {{eq . .}} {{eq 1 1 "a"}} {{ne 1 2}} {{ne "a" "a"}})",
       "true false true true true false"},
      {R"({{lt 1 2}} {{le 2 2}} {{gt 3 2}} {{ge 2 3}} {{lt "a" "b"}} {{lt 1.5 2.5}})",
       "true true true false true true"},
      {R"({{le 3 2}} {{gt 2 2}} {{ge 2 2}} {{gt "b" "a"}} {{lt -1 0}})",
       "false false true true true"},
  });
}

// `print` puts a space between two neighbours when neither is a string, so 1 2 "a" 3 4 becomes "1
// 2a3 4"; println puts one between all of them and ends the line. Nil prints as <nil> here, unlike
// the <no value> of a bare action.
TEST(Exec, PrintFunctions) {
  expect_renders({
      {R"({{print 1 2}}|{{print "a" "b"}}|{{print "a" 1 "b"}}|{{print 1 2 "a" 3 4}})",
       "1 2|ab|a1b|1 2a3 4"},
      {R"({{print}}|{{print nil .}}|{{print 1.5 true 1e21 2i}})",
       "|<nil> <nil>|1.5 true 1e+21 (0+2i)"},
      {R"({{println 1 "a"}}|{{println}}|)", "1 a\n|\n|"},
      {R"({{printf "%d items, %s" 3 "ok"}}|{{printf "%v %T" . .}})", "3 items, ok|<nil> <nil>"},
  });
}

// A float prints as %g's shortest form wherever a page prints it: the fewest digits that read
// back, with an exponent when the decimal exponent is below -4 or 6 or more.
TEST(Exec, FloatsPrintAsShortestG) {
  struct FloatCase {
    std::string_view constant;
    std::string_view want;
  };
  // The rows sit on both sides of each switch: 999999.0 stays plain and 1e6 does not, 0.0001 stays
  // plain and 1e-5 does not. Both parts of a complex number follow the same rule. The smallest and
  // largest finite doubles check the far ends.
  for (const FloatCase c : {
           FloatCase{"1e6", "1e+06"},
           {"1234567.0", "1.234567e+06"},
           {"123456.0", "123456"},
           {"999999.0", "999999"},
           {"9999999.0", "9.999999e+06"},
           {"1e20", "1e+20"},
           {"1e21", "1e+21"},
           {"1e100", "1e+100"},
           {"0.0001", "0.0001"},
           {"0.00012345", "0.00012345"},
           {"1e-5", "1e-05"},
           {"0.000012345", "1.2345e-05"},
           {"3.0", "3"},
           {"0x1p-2", "0.25"},
           {"0.30000000000000004", "0.30000000000000004"},
           {"-1234567.0", "-1.234567e+06"},
           {"-123456.5", "-123456.5"},
           {"-1e-5", "-1e-05"},
           {"-0.0", "-0"},
           {"5e-324", "5e-324"},
           {"1.7976931348623157e308", "1.7976931348623157e+308"},
           {"1e6i", "(0+1e+06i)"},
           {"-1234567.0+1e-5i", "(-1.234567e+06+1e-05i)"},
           {"0.25-123456i", "(0.25-123456i)"},
       }) {
    SCOPED_TRACE(std::string(c.constant));
    const std::string x(c.constant);
    // The constant goes through five ways of printing, bars between them: a bare action, print,
    // println, %v and %g. They must agree, apart from the line end that println adds.
    const tmpl_test::PageRun run =
        run_page("{{" + x + "}}|{{print " + x + "}}|{{println " + x + R"(}}|{{printf "%v" )" + x +
                 R"(}}|{{printf "%g" )" + x + "}}");
    EXPECT_EQ(run.parse_error, "");
    EXPECT_EQ(run.exec_error, "");
    const std::string w(c.want);
    EXPECT_EQ(run.output, w + "|" + w + "|" + w + "\n|" + w + "|" + w);
  }
}

TEST(Exec, StreamsEachPieceAsOneWrite) {
  const std::string page = R"(head{{1}}mid{{"xy"}}{{if 1}}in{{end}}tail)";
  tmpl::Template t;
  ASSERT_EQ(tmpl::parse("T", page, t), "");
  tmpl_test::PieceSink sink;
  ASSERT_EQ(tmpl::execute(t, sink), "");
  EXPECT_EQ(sink.joined, "head1midxyintail");
  // A fatal check, since the indexing below would run past the end if there were fewer pieces. The
  // six are head, 1, mid, xy, in and tail.
  ASSERT_EQ(sink.pieces.size(), 6u);
  // Text pieces and string constants are views of the page itself, not copies.
  const auto in_page = [&](std::string_view piece) {
    // Both ends are tested, so a piece that starts in the page but runs beyond it does not count.
    return piece.data() >= page.data() && piece.data() + piece.size() <= page.data() + page.size();
  };
  EXPECT_TRUE(in_page(sink.pieces[0]));
  EXPECT_TRUE(in_page(sink.pieces[3]));
  EXPECT_TRUE(in_page(sink.pieces[5]));
}

// Writes go straight to the sink and are not taken back: "ab" is out before index fails, and "cd"
// is never reached.
TEST(Exec, OutputBeforeAnErrorStaysWritten) {
  const tmpl_test::PageRun run = run_page(R"(ab{{index "" 1}}cd)");
  EXPECT_EQ(run.output, "ab");
  EXPECT_NE(run.exec_error, "");
}

TEST(Exec, TemplateCanBeMovedAndExecutedTwice) {
  // Kept in a named string because the parsed template refers to the page's text and must not
  // outlive it.
  const std::string page = "{{range 2}}{{.}}{{end}}";
  tmpl::Template parsed;
  ASSERT_EQ(tmpl::parse("T", page, parsed), "");
  tmpl::Template t = std::move(parsed);
  // A second run with a new sink must give the same output, which shows that executing leaves
  // nothing behind in the template.
  for (int i = 0; i < 2; ++i) {
    tmpl_test::StringSink sink;
    EXPECT_EQ(tmpl::execute(t, sink), "");
    EXPECT_EQ(sink.out, "01");
  }
  tmpl_test::StringSink sink;
  EXPECT_NE(tmpl::execute(tmpl::Template(), sink), "");  // nothing parsed is an error, not a crash
}

}  // namespace

// A page that would print for minutes stops soon after its reader goes away.
TEST(Exec, StopsWhenTheOutputCloses) {
  // Discards the text and reports itself closed from the tenth write on, like a reader that has
  // gone away.
  struct ClosingSink final : tmpl::Sink {
    size_t writes = 0;
    void write(std::string_view) override { ++writes; }
    bool closed() const override { return writes >= 10; }
  } sink;
  tmpl::Template t;
  ASSERT_EQ(tmpl::parse("T", "{{range 1000000000}}x{{end}}", t), "");
  std::string error = tmpl::execute(t, sink);
  EXPECT_NE(error.find("output closed"), std::string::npos) << error;
  // The bound is far above ten, which leaves room for closed() being asked just now and then, yet
  // far below the billion writes of the full loop.
  EXPECT_LT(sink.writes, 100000u);
}
