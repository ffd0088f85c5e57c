// The depth limits: nested parentheses, nested control structures and nested template calls
// end in clear errors, and so does whatever nests deeper than the stack has room for. Deep
// cases run on a 1 GiB stack whose bottom they pass on, as the server's fibers do.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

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

std::string nested_ifs(int depth, std::string_view inside = "x") {
  return repeat("{{if 1}}", depth) + std::string(inside) + repeat("{{end}}", depth);
}

TEST_F(Depth, TenThousandParenthesesWorkOneMoreDoesNot) {
  on_big_stack([](const tmpl::ExecOptions& big) {
    const PageRun deepest = run_page(nested_parens(10000), big);
    EXPECT_EQ(deepest.parse_error, "");
    EXPECT_EQ(deepest.exec_error, "");
    EXPECT_EQ(deepest.output, "x");
    EXPECT_EQ(run_page(nested_parens(10001), big).parse_error,
              "template: T:1: max expression depth exceeded");
  });
}

TEST_F(Depth, HostileParenthesesStopEarly) {
  // Far more than the limit, unbalanced: refused once 10000 levels are open.
  on_big_stack([](const tmpl::ExecOptions& big) {
    EXPECT_EQ(run_page("{{" + repeat("(", 1'000'000), big).parse_error,
              "template: T:1: max expression depth exceeded");
  });
}

TEST_F(Depth, NestedControlStructuresHaveALimit) {
  on_big_stack([](const tmpl::ExecOptions& big) {
    EXPECT_EQ(run_page(nested_ifs(10000), big).output, "x");
    EXPECT_EQ(run_page(nested_ifs(100000), big).parse_error,
              "template: T:1: max control nesting depth exceeded");
    EXPECT_EQ(run_page(repeat("{{range 1}}", 10001), big).parse_error,
              "template: T:1: max control nesting depth exceeded");
    EXPECT_EQ(run_page(repeat("{{with 1}}{{else with 1}}", 10001), big).parse_error,
              "template: T:1: max control nesting depth exceeded");
  });
}

TEST_F(Depth, EndlessRecursionStopsAtTheTemplateDepthLimit) {
  on_big_stack([](const tmpl::ExecOptions& big) {
    EXPECT_EQ(
        run_page(R"({{define "r"}}{{template "r"}}{{end}}{{template "r"}})", big).exec_error,
        R"(template: T:1:25: executing "r" at <{{template "r"}}>: exceeded maximum template depth (100000))");
    // Recursion through a few control structures per call reaches the same limit.
    EXPECT_EQ(
        run_page(
            R"({{define "r"}}{{if 1}}{{with 1}}{{range 1}}{{with 1}}{{template "r" .}}{{end}}{{end}}{{end}}{{end}}{{end}}{{template "r"}})",
            big)
            .exec_error,
        R"(template: T:1:64: executing "r" at <{{template "r" .}}>: exceeded maximum template depth (100000))");
  });
}

TEST_F(Depth, BoundedRecursionRuns) {
  on_big_stack([](const tmpl::ExecOptions& big) {
    // One call per character and one for the empty string: 100000 nested calls is allowed,
    // one more is not.
    const std::string down =
        R"({{define "down"}}{{if .}}{{template "down" (slice . 1)}}{{else}}bottom{{end}}{{end}})";
    const PageRun run = run_page(down + R"({{template "down" (printf "%99999s" "")}})", big);
    EXPECT_EQ(run.exec_error, "");
    EXPECT_EQ(run.output, "bottom");
    EXPECT_TRUE(run_page(down + R"({{template "down" (printf "%100000s" "")}})", big)
                    .exec_error.ends_with("exceeded maximum template depth (100000)"));
  });
}

// t0 calls t1 … calls tN-1, each call inside four control structures: N nested calls.
std::string call_chain(int calls) {
  std::string page;
  for (int i = 0; i < calls; ++i) {
    page += "{{define \"t" + std::to_string(i) + "\"}}{{if 1}}{{with 1}}{{if 1}}{{with 1}}";
    page += i + 1 < calls ? "{{template \"t" + std::to_string(i + 1) + "\"}}" : "deep";
    page += "{{end}}{{end}}{{end}}{{end}}{{end}}";
  }
  return page + "{{template \"t0\"}}";
}

TEST_F(Depth, DeepestCallChainThroughControlStructuresRenders) {
  // As many calls as the template depth limit allows, each nesting four more bodies: the
  // stack, not a count of bodies, is what bounds this page, and it has room.
  on_big_stack([](const tmpl::ExecOptions& big) {
    const PageRun run = run_page(call_chain(100000), big);
    EXPECT_EQ(run.parse_error, "");
    EXPECT_EQ(run.exec_error, "");
    EXPECT_EQ(run.output, "deep");
  });
}

TEST_F(Depth, RecursionDeeperThanTheStackIsAnErrorNotACrash) {
  // A thousand bodies per call: the stack runs out long before 100000 calls, and execution
  // stops with room to spare above the bottom the caller gave.
  on_big_stack([](const tmpl::ExecOptions& big) {
    const PageRun run = run_page(R"({{define "r"}})" + nested_ifs(1000, R"({{template "r"}})") +
                                     R"({{end}}{{template "r"}})",
                                 big);
    EXPECT_TRUE(run.exec_error.starts_with("template: T:1:")) << run.exec_error;
    EXPECT_TRUE(run.exec_error.ends_with(": exceeded maximum nesting depth")) << run.exec_error;
    EXPECT_EQ(run.output, "");
  });
}

TEST_F(Depth, WithNoBottomNamedNestingStaysShallow) {
  // A caller that names no bottom gets only a modest depth of stack, however big the stack
  // really is: ordinary pages run, deep ones end in the nesting error.
  on_big_stack([](const tmpl::ExecOptions&) {
    EXPECT_EQ(run_page(nested_ifs(20)).output, "x");
    EXPECT_EQ(run_page(nested_parens(20)).output, "x");
    EXPECT_TRUE(run_page(nested_ifs(10000)).exec_error.ends_with("exceeded maximum nesting depth"));
    EXPECT_TRUE(
        run_page(nested_parens(10000)).exec_error.ends_with("exceeded maximum nesting depth"));
  });
}

TEST_F(Depth, TheCallersStackBottomBoundsNesting) {
  // A caller on a stack of its own (a fiber) says where it ends. Given a bottom 1 MiB below
  // here, every kind of recursion stops short of it: nested bodies, nested parentheses, and
  // calls that evaluate no pipeline on their way down.
  on_big_stack([](const tmpl::ExecOptions& big) {
    tmpl::ExecOptions options = big;
    options.stack_bottom = static_cast<const char*>(__builtin_frame_address(0)) - (1 << 20);
    struct Case {
      std::string page;
      std::string_view error_end;
    };
    const Case cases[] = {
        {nested_ifs(100), ""},
        {nested_parens(100), ""},
        {nested_ifs(10000), "exceeded maximum nesting depth"},
        {nested_parens(10000), "exceeded maximum nesting depth"},
        {R"({{define "r"}}{{template "r"}}{{end}}{{template "r"}})",
         R"(executing "r" at <{{template "r"}}>: exceeded maximum nesting depth)"},
    };
    for (const Case& c : cases) {
      const PageRun run = run_page(c.page, options);
      EXPECT_EQ(run.parse_error, "");
      EXPECT_TRUE(run.exec_error.ends_with(c.error_end))
          << c.page.substr(0, 40) << " gives " << run.exec_error;
      EXPECT_EQ(run.exec_error.empty(), c.error_end.empty()) << run.exec_error;
      if (c.error_end.empty()) {
        EXPECT_EQ(run.output, "x");
      }
    }
  });
}

}  // namespace
