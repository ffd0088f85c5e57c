// Hostile and truncated pages: whatever the bytes, parse and execute answer with output or an
// error text and never read past the page. Each page is cut at every length and placed at the
// very end of a readable page followed by an unreadable one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/guarded_bytes.h"
#include "tmpl/page_runner.h"

namespace {

using testing_support::GuardedBytes;

// The views point at string literals, which live for the whole run, so both tests can slice or
// copy them freely. The last two pages hold bytes that are not valid UTF-8, stray delimiters and
// keywords with nothing to close.
const std::vector<std::string_view> kPages = {
    "a{{.}}b{{- /* c */ -}} d {{/* e */}}",
    R"({{"a\"b\\\u00e9\x41\101"}}{{`r` | len}}{{'a'}}{{'\n'}}{{1+2i}}{{0x1p-2}}{{-1_000}})",
    R"({{$x := 1}}{{$x = 2}}{{$x}}{{$}}{{$.A}}{{(1).A}})",
    R"({{if 1}}a{{else if 0}}b{{else}}c{{end}}{{with .A.B}}{{.}}{{else with 2}}{{.}}{{end}})",
    R"({{range $i := 3}}{{if eq $i 1}}{{continue}}{{end}}{{break}}{{else}}z{{end}})",
    R"({{define "a"}}x{{.}}{{end}}{{template "a" .}}{{block "b" 1}}y{{end}})",
    R"({{printf "%5.2f|%q|%x|%-4d|%[1]v|%*d" 3.14159 "x" 255 7 2 3}}{{printf "%!%z"}})",
    R"({{html "<a>" | js | urlquery}}{{index "abc" 1}}{{slice "abc" 1 2}}{{len "x"}})",
    R"({{eq 1 2 | not}}{{and 1 (or 0 2)}}{{lt 1.5 2.5}}{{print nil 1 "a"}}{{println}})",
    "{{h\xC3\xA9}}{{.\xff}}{{\x01}}{{\"\xff\"}}}}{{{{)}}{{(}}",
    "{{end}}{{else}}{{range}}{{1a}}{{.}}{{",
};

// An error is as good an outcome as output: the one thing checked is that its text starts with
// "template: T:", where T is the name handed to parse.
void run_quietly(std::string_view page) {
  tmpl::ExecOptions options;
  // Bounds the work one page may ask for, since an edit can turn "range $i := 3" into a far longer
  // loop.
  options.max_steps = 100000;
  tmpl::Template t;
  const std::string parse_error = tmpl::parse("T", page, t);
  if (!parse_error.empty()) {
    EXPECT_TRUE(parse_error.starts_with("template: T:")) << parse_error;
    return;
  }
  tmpl_test::StringSink sink;
  const std::string exec_error = tmpl::execute(t, sink, options);
  if (!exec_error.empty()) {
    EXPECT_TRUE(exec_error.starts_with("template: T:")) << exec_error;
  }
}

TEST(Hostile, EveryCutOfEveryPageAtTheEdgeOfMemory) {
  GuardedBytes buffer;
  ASSERT_TRUE(buffer.ok());
  for (const std::string_view page : kPages) {
    // The bound is inclusive, so each page runs as the empty string first and whole last.
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
      SCOPED_TRACE(std::string(page.substr(0, cut)));
      // The page has to go through the buffer: cut in place, the literal's remaining bytes would
      // follow it in readable memory and an overrun would go unnoticed.
      run_quietly(buffer.place(page.substr(0, cut)));
    }
  }
}

TEST(Hostile, MutatedPages) {
  // A small deterministic mutator over the bytes that matter to the syntax.
  constexpr std::string_view kAlphabet =
      "{}-/* \n\t\"'`\\$.:=|(),0123456789abexipIfndrgwlt%\x80\xff";
  // The generator is a xorshift, which would stay at zero forever from a zero state, so the seed
  // must be nonzero. Being fixed, it gives the same pages on every run.
  std::uint64_t state = 0x9E3779B97F4A7C15;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  GuardedBytes buffer;
  ASSERT_TRUE(buffer.ok());
  for (int round = 0; round < 20000; ++round) {
    std::string page(kPages[next() % kPages.size()]);
    for (int edits = 1 + static_cast<int>(next() % 4); edits > 0; --edits) {
      // The position is that of an existing byte, so an insertion lands in front of one and never
      // at the very end.
      const std::size_t at = page.empty() ? 0 : next() % page.size();
      const char c = kAlphabet[next() % kAlphabet.size()];
      switch (next() % 3) {
        case 0:
          page.insert(page.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        case 1:
          if (!page.empty()) page.erase(at, 1);
          break;
        default:
          if (!page.empty()) page[at] = c;
          break;
      }
    }
    SCOPED_TRACE(page);
    run_quietly(buffer.place(page));
  }
}

}  // namespace
