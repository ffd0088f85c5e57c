// The depth limits: nested parentheses, nested control structures and nested template calls
// end in clear errors instead of exhausting the stack. Deep cases run on a 1 GiB stack, as on
// the server's fibers.
#include <gtest/gtest.h>

#include <string>

#include "tmpl/page_runner.h"

namespace {

using tmpl_test::on_big_stack;
using tmpl_test::PageRun;
using tmpl_test::run_page;

// ThreadSanitizer keeps a call-stack copy per slice of each thread's history, so memory grows
// with depth times work, and its shadow call stack stops short of 100000 frames. These cases
// are about the stack, not threads: they run in the plain and AddressSanitizer builds.
class Depth : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tmpl_test::kThreadSanitizer) GTEST_SKIP() << "deep recursion under ThreadSanitizer";
  }
};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string nested_parens(int depth) {
  return "{{" + repeat("(", depth) + "\"x\"" + repeat(")", depth) + "}}";
}

std::string nested_ifs(int depth) {
  return repeat("{{if 1}}", depth) + "x" + repeat("{{end}}", depth);
}

TEST_F(Depth, TenThousandParenthesesWorkOneMoreDoesNot) {
  on_big_stack([] {
    const PageRun deepest = run_page(nested_parens(10000));
    EXPECT_EQ(deepest.parse_error, "");
    EXPECT_EQ(deepest.exec_error, "");
    EXPECT_EQ(deepest.output, "x");
    EXPECT_EQ(run_page(nested_parens(10001)).parse_error,
              "template: T:1: max expression depth exceeded");
  });
}

TEST_F(Depth, HostileParenthesesStopEarly) {
  // Far more than the limit, unbalanced: refused once 10000 levels are open.
  on_big_stack([] {
    EXPECT_EQ(run_page("{{" + repeat("(", 1'000'000)).parse_error,
              "template: T:1: max expression depth exceeded");
  });
}

TEST_F(Depth, NestedControlStructuresHaveALimit) {
  on_big_stack([] {
    EXPECT_EQ(run_page(nested_ifs(10000)).output, "x");
    EXPECT_EQ(run_page(nested_ifs(100000)).parse_error,
              "template: T:1: max control nesting depth exceeded");
    EXPECT_EQ(run_page(repeat("{{range 1}}", 10001)).parse_error,
              "template: T:1: max control nesting depth exceeded");
    EXPECT_EQ(run_page(repeat("{{with 1}}{{else with 1}}", 10001)).parse_error,
              "template: T:1: max control nesting depth exceeded");
  });
}

TEST_F(Depth, EndlessRecursionStopsAtTheTemplateDepthLimit) {
  on_big_stack([] {
    EXPECT_EQ(
        run_page(R"({{define "r"}}{{template "r"}}{{end}}{{template "r"}})").exec_error,
        R"(template: T:1:25: executing "r" at <{{template "r"}}>: exceeded maximum template depth (100000))");
    // Recursion through a few control structures per call reaches the same limit.
    EXPECT_EQ(
        run_page(
            R"({{define "r"}}{{if 1}}{{with 1}}{{range 1}}{{template "r" .}}{{end}}{{end}}{{end}}{{end}}{{template "r"}})")
            .exec_error,
        R"(template: T:1:54: executing "r" at <{{template "r" .}}>: exceeded maximum template depth (100000))");
  });
}

TEST_F(Depth, BoundedRecursionRuns) {
  on_big_stack([] {
    // One call per character and one for the empty string: 100000 nested calls is allowed,
    // one more is not.
    const std::string down =
        R"({{define "down"}}{{if .}}{{template "down" (slice . 1)}}{{else}}bottom{{end}}{{end}})";
    const PageRun run = run_page(down + R"({{template "down" (printf "%99999s" "")}})");
    EXPECT_EQ(run.exec_error, "");
    EXPECT_EQ(run.output, "bottom");
    EXPECT_TRUE(run_page(down + R"({{template "down" (printf "%100000s" "")}})")
                    .exec_error.ends_with("exceeded maximum template depth (100000)"));
  });
}

TEST_F(Depth, StatementNestingAcrossCallsIsBounded) {
  // Each call nests five bodies, so the total bound on nested bodies (which caps the stack a
  // page can claim) comes before the template depth limit.
  on_big_stack([] {
    EXPECT_EQ(
        run_page(
            R"({{define "r"}}{{if 1}}{{if 1}}{{if 1}}{{if 1}}{{template "r"}}{{end}}{{end}}{{end}}{{end}}{{end}}{{template "r"}})")
            .exec_error,
        R"(template: T:1:57: executing "r" at <{{template "r"}}>: exceeded maximum nesting depth (400000))");
  });
}

}  // namespace
