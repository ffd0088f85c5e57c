// The request-head parser: one table of heads with the fields or the failure each must give,
// every head cut at every byte on its way through find_head_end, and every input placed
// against a guard page so that a read past its end crashes at once.
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/ascii.h"
#include "support/guarded_bytes.h"
#include "support/test_support.h"

namespace {

using testing_support::GuardedBytes;
using testing_support::printable;

using http::HeadStatus;

struct HeadCase {
  std::string_view raw;
  HeadStatus status;
  std::string_view method = {};
  std::string_view target = {};
  int major = 1;
  int minor = 1;
  std::vector<std::pair<std::string_view, std::string_view>> headers = {};
};

using namespace std::string_view_literals;

const HeadCase kHeadCases[] = {
    // well-formed heads
    {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadStatus::ok, "GET", "/", 1, 1, {{"Host", "a"}}},
    {"GET / HTTP/1.1\r\n\r\n", HeadStatus::ok, "GET", "/", 1, 1},
    {"POST /x?y=1 HTTP/1.0\r\nA: 1\r\nB: 2\r\n\r\n",
     HeadStatus::ok,
     "POST",
     "/x?y=1",
     1,
     0,
     {{"A", "1"}, {"B", "2"}}},
    {"GET http://h:1/p?q HTTP/1.1\r\n\r\n", HeadStatus::ok, "GET", "http://h:1/p?q", 1, 1},
    {"OPTIONS * HTTP/1.1\r\n\r\n", HeadStatus::ok, "OPTIONS", "*", 1, 1},
    {"PRI * HTTP/2.0\r\n\r\n", HeadStatus::ok, "PRI", "*", 2, 0},
    {"GET / HTTP/3.7\r\n\r\n", HeadStatus::ok, "GET", "/", 3, 7},
    {"M-SEARCH! /~a%20b HTTP/1.1\r\n\r\n", HeadStatus::ok, "M-SEARCH!", "/~a%20b", 1, 1},
    // bare LF line endings, alone or mixed with CRLF
    {"GET / HTTP/1.1\nHost: a\n\n", HeadStatus::ok, "GET", "/", 1, 1, {{"Host", "a"}}},
    {"GET / HTTP/1.1\r\nHost: a\n\r\n", HeadStatus::ok, "GET", "/", 1, 1, {{"Host", "a"}}},
    {"GET / HTTP/1.1\nHost: a\r\n\n", HeadStatus::ok, "GET", "/", 1, 1, {{"Host", "a"}}},
    // values lose surrounding SP/HTAB, keep inner ones and obs-text
    {"GET / HTTP/1.1\r\nX: \t a \t b\t \r\n\r\n",
     HeadStatus::ok,
     "GET",
     "/",
     1,
     1,
     {{"X", "a \t b"}}},
    {"GET / HTTP/1.1\r\nX:\r\nY:   \r\n\r\n",
     HeadStatus::ok,
     "GET",
     "/",
     1,
     1,
     {{"X", ""}, {"Y", ""}}},
    {"GET / HTTP/1.1\r\nX: caf\xc3\xa9\x80\xff\r\n\r\n",
     HeadStatus::ok,
     "GET",
     "/",
     1,
     1,
     {{"X", "caf\xc3\xa9\x80\xff"}}},
    {"GET / HTTP/1.1\r\nX: a:b: c\r\n\r\n", HeadStatus::ok, "GET", "/", 1, 1, {{"X", "a:b: c"}}},
    {"GET / HTTP/1.1\r\n!#$%&'*+-.^_`|~09AZaz: v\r\n\r\n",
     HeadStatus::ok,
     "GET",
     "/",
     1,
     1,
     {{"!#$%&'*+-.^_`|~09AZaz", "v"}}},

    // malformed request lines, versions included
    {"GET / http/1.1\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/.1\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.1 \r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.x\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/-1.1\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/99999999.1\r\n\r\n", HeadStatus::bad_request},
    // exactly one digit on each side of the dot
    {"GET / HTTP/1.10\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/01.1\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/10.0\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.01\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.1x\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1x1\r\n\r\n", HeadStatus::bad_request},
    {"GET /\r\n\r\n", HeadStatus::bad_request},
    {"GET\r\n\r\n", HeadStatus::bad_request},
    {"GET  / HTTP/1.1\r\n\r\n", HeadStatus::bad_request},
    {"GET /  HTTP/1.1\r\n\r\n", HeadStatus::bad_request},
    {" GET / HTTP/1.1\r\n\r\n", HeadStatus::bad_request},
    {"GET\t/ HTTP/1.1\r\n\r\n", HeadStatus::bad_request},
    {"G(T / HTTP/1.1\r\n\r\n", HeadStatus::bad_request},
    {"GET /a\tb HTTP/1.1\r\n\r\n", HeadStatus::bad_request},
    {"GET /a\x7f HTTP/1.1\r\n\r\n", HeadStatus::bad_request},
    {"GET /a\rb HTTP/1.1\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.1\rHost: a\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.1\r\r\n\r\n", HeadStatus::bad_request},
    {"GET /\0 HTTP/1.1\r\n\r\n"sv, HeadStatus::bad_request},
    // header lines: obs-fold and a missing colon are plain bad requests
    {"GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.1\r\nX: a\r\n\tb\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.1\r\n Host: a\r\n\r\n", HeadStatus::bad_request},
    {"GET / HTTP/1.1\r\nno colon\r\n\r\n", HeadStatus::bad_request},
    // white space before the colon, an empty name, a non-token byte in the name
    {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", HeadStatus::invalid_header_name},
    {"GET / HTTP/1.1\r\nHost\t: a\r\n\r\n", HeadStatus::invalid_header_name},
    {"GET / HTTP/1.1\r\n: a\r\n\r\n", HeadStatus::invalid_header_name},
    {"GET / HTTP/1.1\r\nX(y): a\r\n\r\n", HeadStatus::invalid_header_name},
    {"GET / HTTP/1.1\r\nX\0Y: a\r\n\r\n"sv, HeadStatus::invalid_header_name},
    {"GET / HTTP/1.1\r\n\rX: a\r\n\r\n", HeadStatus::invalid_header_name},
    {"GET / HTTP/1.1\r\nX\xc3\xa9: a\r\n\r\n", HeadStatus::invalid_header_name},
    // CR, NUL and other controls inside a value
    {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", HeadStatus::invalid_header_value},
    {"GET / HTTP/1.1\r\nX: a\r\r\n\r\n", HeadStatus::invalid_header_value},
    {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"sv, HeadStatus::invalid_header_value},
    {"GET / HTTP/1.1\r\nX: a\x01\r\n\r\n", HeadStatus::invalid_header_value},
    {"GET / HTTP/1.1\r\nX: a\x7f\r\n\r\n", HeadStatus::invalid_header_value},
    {"GET / HTTP/1.1\r\nX: a\x1b[0m\r\n\r\n", HeadStatus::invalid_header_value},
};

TEST(ParseRequestHead, Table) {
  for (const HeadCase& c : kHeadCases) {
    SCOPED_TRACE(printable(c.raw));
    GuardedBytes bytes(c.raw);
    std::vector<http::RequestHeader> headers(8);
    http::RequestHead head;
    ASSERT_EQ(http::parse_request_head(bytes.view(), headers, head), c.status);
    if (c.status != HeadStatus::ok) continue;
    EXPECT_EQ(head.method, c.method);
    EXPECT_EQ(head.target, c.target);
    EXPECT_EQ(head.version_major, c.major);
    EXPECT_EQ(head.version_minor, c.minor);
    ASSERT_EQ(head.header_count, c.headers.size());
    for (size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(headers[i].name, c.headers[i].first);
      EXPECT_EQ(headers[i].value, c.headers[i].second);
    }
  }
}

// The parser never reads or writes past the span it is given; a full span asks to grow.
TEST(ParseRequestHead, HeaderSpanFullAsksForMore) {
  std::string_view raw = "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n";
  http::RequestHead head;
  std::vector<http::RequestHeader> two(2);
  EXPECT_EQ(http::parse_request_head(raw, two, head), HeadStatus::too_many_headers);
  std::vector<http::RequestHeader> three(3);
  ASSERT_EQ(http::parse_request_head(raw, three, head), HeadStatus::ok);
  EXPECT_EQ(head.header_count, 3u);
  EXPECT_EQ(three[2].value, "3");
  std::vector<http::RequestHeader> none;
  EXPECT_EQ(http::parse_request_head("GET / HTTP/1.1\r\n\r\n", none, head), HeadStatus::ok);
  EXPECT_EQ(head.header_count, 0u);
}

// Long targets and values are judged many bytes at a time: every byte value, at every place
// in a run longer than one such step, must get the answer a byte-by-byte reading gives.
TEST(ParseRequestHead, EveryByteAtEveryPlaceOfALongTargetAndValue) {
  constexpr size_t kRun = 40;
  auto value_byte = [](unsigned char b) { return b == '\t' || (b >= 0x20 && b != 0x7F); };
  auto target_byte = [](unsigned char b) { return b > 0x20 && b != 0x7F; };
  std::vector<http::RequestHeader> headers(4);
  http::RequestHead head;
  for (int b = 0; b < 256; ++b) {
    for (size_t at = 0; at < kRun; ++at) {
      SCOPED_TRACE(testing::Message() << "byte " << b << " at " << at);
      std::string value(kRun, 'v');
      value[at] = char(b);
      if (b != '\n') {
        GuardedBytes bytes("GET / HTTP/1.1\r\nX: " + value + "\r\nY: z\r\n\r\n");
        const HeadStatus status = http::parse_request_head(bytes.view(), headers, head);
        if (value_byte(static_cast<unsigned char>(b))) {
          ASSERT_EQ(status, HeadStatus::ok);
          EXPECT_EQ(headers[0].value, http::trim_ows(value));
          EXPECT_EQ(headers[1].value, "z");
        } else {
          EXPECT_EQ(status, HeadStatus::invalid_header_value);
        }
      }
      std::string target = "/" + std::string(kRun, 't');
      target[at + 1] = char(b);
      GuardedBytes bytes("GET " + target + " HTTP/1.1\r\n\r\n");
      const HeadStatus status = http::parse_request_head(bytes.view(), headers, head);
      if (target_byte(static_cast<unsigned char>(b))) {
        ASSERT_EQ(status, HeadStatus::ok);
        EXPECT_EQ(head.target, target);
      } else {
        EXPECT_EQ(status, HeadStatus::bad_request);
      }
    }
  }
}

// Every prefix of a complete head is cut short against the guard page, so a scan that looks
// one byte too far faults here rather than in a server.
TEST(FindHeadEnd, EveryCutPoint) {
  for (const HeadCase& c : kHeadCases) {
    SCOPED_TRACE(printable(c.raw));
    for (size_t cut = 0; cut < c.raw.size(); ++cut) {
      GuardedBytes part(c.raw.substr(0, cut));
      ASSERT_EQ(http::find_head_end(part.view(), 0), std::string_view::npos) << "cut " << cut;
      // As a connection calls it: what an earlier read already scanned is skipped.
      for (size_t searched : {cut / 2, cut > 0 ? cut - 1 : 0}) {
        GuardedBytes more(c.raw.substr(0, cut + 1));
        size_t expected = cut + 1 == c.raw.size() ? c.raw.size() : std::string_view::npos;
        ASSERT_EQ(http::find_head_end(more.view(), searched), expected)
            << "cut " << cut << " searched " << searched;
      }
      // A head cut short is never a complete request to the parser either.
      std::vector<http::RequestHeader> headers(8);
      http::RequestHead head;
      EXPECT_NE(http::parse_request_head(part.view(), headers, head), HeadStatus::ok)
          << "cut " << cut;
    }
  }
}

// Bytes after the blank line (a body, a pipelined request) are not part of the head.
TEST(FindHeadEnd, StopsAtTheFirstBlankLine) {
  struct Case {
    std::string_view buf;
    size_t end;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", 18},
      {"GET / HTTP/1.1\n\nbody\n\n", 16},
      {"GET / HTTP/1.1\r\nA: b\r\n\r\n\r\n", 24},
      {"GET / HTTP/1.1\r\nA: b\n\r\nrest", 23},
      // a CR that is not followed by LF does not end a line
      {"GET / HTTP/1.1\r\n\r\rA\r\n\r\n", 23},
  };
  for (const Case& c : cases) {
    GuardedBytes bytes(c.buf);
    EXPECT_EQ(http::find_head_end(bytes.view(), 0), c.end) << printable(c.buf);
  }
}

TEST(LeadingEmptyLines, Table) {
  struct Case {
    std::string_view buf;
    size_t skip;
  };
  const Case cases[] = {
      {"", 0},   {"GET", 0},    {"\r\nGET", 2}, {"\n\nGET", 2}, {"\r\n\n\r\nG", 5},
      {"\r", 0}, {"\r\n\r", 2}, {"\rGET", 0},   {" \r\n", 0},   {"\n", 1},
  };
  for (const Case& c : cases) {
    GuardedBytes bytes(c.buf);
    EXPECT_EQ(http::leading_empty_lines(bytes.view()), c.skip) << printable(c.buf);
  }
}

TEST(SplitTarget, Table) {
  struct Case {
    std::string_view method;
    std::string_view target;
    bool ok;
    std::string_view path = {};
    std::string_view query = {};
    bool has_query = false;
  };
  const Case cases[] = {
      {"GET", "/", true, "/"},
      {"GET", "/a/b?x=1&y", true, "/a/b", "x=1&y", true},
      {"GET", "/a?", true, "/a", "", true},
      {"GET", "/a?b?c", true, "/a", "b?c", true},
      {"GET", "//a", true, "//a"},
      {"GET", "/a%3Fb", true, "/a%3Fb"},
      {"OPTIONS", "*", true, "*"},
      {"PRI", "*", true, "*"},
      // absolute-form: the authority is dropped, whatever the method
      {"GET", "http://h:8181/p?q", true, "/p", "q", true},
      {"GET", "http://h", true, ""},
      {"GET", "http://h?q", true, "", "q", true},
      {"POST", "https://user@h/x/", true, "/x/"},
      // authority-form only for CONNECT
      {"CONNECT", "h:443", true, ""},
      {"GET", "h:443", false},
      {"GET", "a", false},
      {"GET", "://h/p", false},
      {"GET", "", false},
      {"GET", "*a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    GuardedBytes bytes(c.target);
    std::string_view path = "unset", query = "unset";
    bool has_query = false;
    ASSERT_EQ(http::split_target(c.method, bytes.view(), path, query, has_query), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
    EXPECT_EQ(has_query, c.has_query);
  }
}

TEST(DecodePath, Table) {
  struct Case {
    std::string_view escaped;
    bool ok;
    std::string_view decoded = {};
  };
  const Case cases[] = {
      {"/", true, "/"},
      {"", true, ""},
      {"/a%20b", true, "/a b"},
      {"/%41%62%7a", true, "/Abz"},
      {"/%2F", true, "//"},
      {"/%2e%2E/x", true, "/../x"},
      {"/%25", true, "/%"},
      {"/%00", true, "/\0"sv},
      {"/%c3%A9", true, "/\xc3\xa9"},
      {"/a+b", true, "/a+b"},
      // a stray or short escape, at the end or in the middle
      {"/%", false},
      {"/%4", false},
      {"%", false},
      {"/%zz", false},
      {"/%4g", false},
      {"/%g4", false},
      {"/%%41", false},
      {"/% 1x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.escaped));
    GuardedBytes bytes(c.escaped);
    std::string out = "stale";
    ASSERT_EQ(http::decode_path(bytes.view(), out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.decoded);
    }
  }
}

}  // namespace
