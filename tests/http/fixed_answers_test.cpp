// The answers the server writes by itself, byte for byte and in memory: every ambiguity about
// where a request or its body ends, and every head that cannot be served, is refused once with
// its fixed answer and the connection ends, so no second request is ever read out of what a
// peer in front of us took for a body.
#include "http/fixed_answers.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "http/connection.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/memory_connection.h"
#include "support/test_support.h"

namespace {

using http::ConnectionEnd;
using testing_support::MemoryRun;
using testing_support::printable;
using testing_support::serve_in_memory;
using namespace std::string_literals;

// Names the path it served, so a smuggled request would show in the bytes that come back.
void echo_path(http::ResponseWriter& w, const http::Request& r) {
  w.write("served " + std::string(r.path) + "\n");
}

const http::Router& echo_router() {
  static const http::Router router = [] {
    http::Router r;
    r.handle("/", echo_path);
    return r;
  }();
  return router;
}

// What a front end that read the hostile request differently would pass on next.
constexpr std::string_view kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n";

std::string post(std::string_view fields, std::string_view body) {
  return "POST / HTTP/1.1\r\nHost: t\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

std::string chunked(std::string_view body) {
  return post("Transfer-Encoding: chunked\r\n", body);
}

std::string get_line(std::string_view line, std::string_view fields = "Host: t\r\n") {
  return std::string(line) + "\r\n" + std::string(fields) + "\r\n";
}

// A fixed answer: its status line's text and its body.
struct Refusal {
  std::string_view status;
  std::string_view body;
};

constexpr Refusal kBad{"400 Bad Request", "400 Bad Request"};
constexpr Refusal kBadName{"400 Bad Request: invalid header name",
                           "400 Bad Request: invalid header name"};
constexpr Refusal kBadValue{"400 Bad Request: invalid header value",
                            "400 Bad Request: invalid header value"};
constexpr Refusal kNoHost{"400 Bad Request: missing required Host header",
                          "400 Bad Request: missing required Host header"};
constexpr Refusal kBadHost{"400 Bad Request: malformed Host header",
                           "400 Bad Request: malformed Host header"};
constexpr Refusal kVersion{"505 HTTP Version Not Supported: unsupported protocol version",
                           "505 HTTP Version Not Supported: unsupported protocol version"};
constexpr Refusal kUnsupported{"501 Not Implemented", "Unsupported transfer encoding"};

// The whole answer: a fixed answer has no length and ends with the connection.
std::string answer_bytes(const Refusal& r) {
  return "HTTP/1.1 " + std::string(r.status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
         std::string(r.body);
}

struct HostileCase {
  const char* name;
  std::string request;
  Refusal answer;
};

// Shown by its name in test listings and failures rather than as bytes.
void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<HostileCase> hostile_cases() {
  return {
      // Content-Length must be 1*DIGIT, and one value.
      {"LengthNegative", post("Content-Length: -5\r\n", "hello"), kBad},
      {"LengthPlus", post("Content-Length: +5\r\n", "hello"), kBad},
      {"LengthHex", post("Content-Length: 0x5\r\n", "hello"), kBad},
      {"LengthInnerSpace", post("Content-Length: 1 2\r\n", "hello"), kBad},
      {"LengthEmpty", post("Content-Length:\r\n", "hello"), kBad},
      {"LengthTwoValues", post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), kBad},
      {"LengthList", post("Content-Length: 5, 6\r\n", "hello!"), kBad},
      // A list of equal values is as ambiguous to a front end that takes only the first.
      {"LengthListOfEqualValues", post("Content-Length: 5, 5\r\n", "hello"), kBad},
      {"LengthPast64Bits", post("Content-Length: 18446744073709551621\r\n", "hello"), kBad},
      {"LengthBesideChunked",
       post("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), kBad},
      {"ChunkedBesideLength",
       post("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"), kBad},
      // Transfer-Encoding: chunked alone, once, on HTTP/1.1.
      {"CodingLeadingComma", post("Transfer-Encoding: ,chunked\r\n", "0\r\n\r\n"), kUnsupported},
      {"CodingChunkedIdentity", post("Transfer-Encoding: chunked, identity\r\n", "0\r\n\r\n"),
       kUnsupported},
      {"CodingGzipChunked", post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"),
       kUnsupported},
      {"CodingGzip", post("Transfer-Encoding: gzip\r\n", ""), kUnsupported},
      {"CodingIdentity", post("Transfer-Encoding: identity\r\n", "hello"), kUnsupported},
      {"CodingTwoFields",
       post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), kBad},
      {"CodingOnHttp10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kBad},
      // The coding moved onto a folded line, where a parser that unfolds still finds it.
      {"CodingOnFoldedLine", post("Transfer-Encoding:\r\n chunked\r\n", "0\r\n\r\n"), kBad},
      // Chunk sizes are bare hex that fits in 64 bits, and every line ends in CRLF.
      {"ChunkSizeHexPrefix", chunked("0x5\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkSizeUnderscore", chunked("5_0\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkSizeLeadingUnderscore", chunked("_5\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkSizeNegative", chunked("-5\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkSizeEmpty", chunked("\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkSizePast64Bits", chunked("10000000000000005\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkSizeManyDigits", chunked("ffffffffffffffffff\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkDataWithoutCrlf", chunked("5\r\nhello0\r\n\r\n"), kBad},
      {"ChunkDataFollowedByJunk", chunked("5\r\nhelloXX0\r\n\r\n"), kBad},
      {"ChunkDataEndsInBareLf", chunked("5\r\nhello\n0\r\n\r\n"), kBad},
      {"ChunkSizeEndsInBareLf", chunked("5\nhello\r\n0\r\n\r\n"), kBad},
      {"LastChunkBareLf", chunked("0\n\n"), kBad},
      {"ChunkExtensionBareLf", chunked("5;a\nb\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkExtensionBareCr", chunked("5;a\rb\r\nhello\r\n0\r\n\r\n"), kBad},
      {"ChunkTrailerBareCr", chunked("0\r\nX: a\rb\r\n\r\n"), kBad},
      // Header lines.
      {"ObsFold", get_line("GET / HTTP/1.1", "Host: t\r\nX-A: 1\r\n folded\r\n"), kBad},
      {"ObsFoldTab", get_line("GET / HTTP/1.1", "Host: t\r\nX-A: 1\r\n\tfolded\r\n"), kBad},
      {"SpaceBeforeColon", post("Transfer-Encoding : chunked\r\n", "0\r\n\r\n"), kBadName},
      {"TabBeforeColon", post("Content-Length\t: 5\r\n", "hello"), kBadName},
      {"SpaceInName", get_line("GET / HTTP/1.1", "Host: t\r\nBad Name: x\r\n"), kBadName},
      {"EmptyName", get_line("GET / HTTP/1.1", "Host: t\r\n: x\r\n"), kBadName},
      {"NoColon", get_line("GET / HTTP/1.1", "Host: t\r\nX-A\r\n"), kBad},
      {"BareCrInValue", get_line("GET / HTTP/1.1", "Host: t\r\nX-A: 1\rX-B: 2\r\n"), kBadValue},
      // A parser that ends lines at a bare CR would find a coding here.
      {"BareCrHidesCoding", post("X: a\rTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), kBadValue},
      {"BareCrBeforeColon", get_line("GET / HTTP/1.1", "Host: t\r\nX-A\r: 1\r\n"), kBadName},
      {"NulInValue", get_line("GET / HTTP/1.1", "Host: t\r\nX-A: a\0b\r\n"s), kBadValue},
      {"NulInName", get_line("GET / HTTP/1.1", "Host: t\r\nX\0A: b\r\n"s), kBadName},
      // Request lines.
      {"NoRequestLine", "GARBAGE\r\n\r\n", kBad},
      {"SpaceInTarget", get_line("GET /a b HTTP/1.1"), kBad},
      {"ControlInTarget", get_line("GET /a\x01z HTTP/1.1"), kBad},
      {"DelInTarget", get_line("GET /a\x7fz HTTP/1.1"), kBad},
      {"TabInTarget", get_line("GET /a\tz HTTP/1.1"), kBad},
      {"NulInTarget", get_line("GET /a\0z HTTP/1.1"s), kBad},
      {"BareCrInRequestLine", get_line("GET /a\rz HTTP/1.1"), kBad},
      {"TwoSpacesAfterMethod", get_line("GET  / HTTP/1.1"), kBad},
      {"TrailingSpace", get_line("GET / HTTP/1.1 "), kBad},
      {"EmptyTarget", get_line("GET  HTTP/1.1"), kBad},
      {"RelativeTarget", get_line("GET relative HTTP/1.1"), kBad},
      {"MalformedEscape", get_line("GET /a%zz HTTP/1.1"), kBad},
      {"TruncatedEscape", get_line("GET /a%4 HTTP/1.1"), kBad},
      {"VersionTrailingJunk", get_line("GET / HTTP/1.1x"), kBad},
      {"VersionWrongScheme", get_line("GET / HTTPS/1.1"), kBad},
      {"VersionHuge", get_line("GET / HTTP/4294967295.255"), kBad},
      {"VersionLowerCase", get_line("GET / http/1.1"), kBad},
      {"VersionNoMinor", get_line("GET / HTTP/1"), kBad},
      {"VersionTwoDigitMinor", get_line("GET / HTTP/1.10"), kBad},
      {"VersionSeparatorNotADot", get_line("GET / HTTP/1x1"), kBad},
      {"VersionMajorTwo", get_line("GET / HTTP/2.0"), kVersion},
      {"VersionMajorZero", get_line("GET / HTTP/0.9", ""), kVersion},
      // Host.
      {"NoHost", get_line("GET / HTTP/1.1", ""), kNoHost},
      {"TwoHosts", get_line("GET / HTTP/1.1", "Host: a\r\nHost: b\r\n"), kBadHost},
      {"HostWithSpace", get_line("GET / HTTP/1.1", "Host: a b\r\n"), kBadHost},
      {"HostWithSlash", get_line("GET / HTTP/1.1", "Host: a/b\r\n"), kBadHost},
  };
}

class FixedAnswers : public testing::TestWithParam<HostileCase> {};

// Everything written is the one answer: a second one, to the smuggled request, would show up
// here, and so would an answer that leaves the connection open.
TEST_P(FixedAnswers, RefusedOnceAndTheConnectionEnds) {
  const HostileCase& c = GetParam();
  const std::string input = c.request + std::string(kSmuggled);
  MemoryRun run = serve_in_memory(echo_router(), input);
  EXPECT_EQ(printable(run.output), printable(answer_bytes(c.answer)));
  EXPECT_EQ(run.end, ConnectionEnd::close_lingering);
  EXPECT_EQ(run.answered, 0);
}

// However the bytes are cut into reads, the refusal is the same: a check that only looks at
// the bytes of one read would let a split request through.
TEST_P(FixedAnswers, SameRefusalAtEveryCutPoint) {
  const HostileCase& c = GetParam();
  const std::string input = c.request + std::string(kSmuggled);
  const std::string expected = answer_bytes(c.answer);
  for (size_t cut = 1; cut < input.size(); ++cut) {
    std::string_view v(input);
    MemoryRun run = serve_in_memory(echo_router(), {v.substr(0, cut), v.substr(cut)});
    ASSERT_EQ(printable(run.output), printable(expected)) << "cut at " << cut;
    ASSERT_EQ(run.end, ConnectionEnd::close_lingering) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FixedAnswers, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// The control group: framing that is lenient but has one reading is honoured, so the refusals
// above are not just a server that reads nothing past the first head. (Bodies skipped before
// the next request are the connection's, in connection_test.cpp.)
TEST(SoundFraming, LenientButUnambiguousFormsAreAccepted) {
  // Optional whitespace around a value, the same length twice, a coding name in capitals,
  // zero-padded chunk sizes and bare LF line ends all leave one reading of the bytes.
  struct Case {
    std::string request;
    std::string_view served;
  };
  const Case cases[] = {
      {post("Content-Length:  5 \r\n", "hello"), "served /\n"},
      {post("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), "served /\n"},
      {post("Transfer-Encoding: Chunked\r\n", "0005\r\nhello\r\n0\r\n\r\n"), "served /\n"},
      {"GET /lf HTTP/1.1\nHost: t\n\n", "served /lf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.request));
    const std::string input = c.request + get_line("GET /next HTTP/1.1");
    MemoryRun run = serve_in_memory(echo_router(), input);
    EXPECT_EQ(run.answered, 2);
    std::string_view rest = run.output;
    auto first = testing_support::parse_response(rest);
    auto second = testing_support::parse_response(rest);
    ASSERT_TRUE(first && second) << printable(run.output);
    EXPECT_EQ(first->body, c.served);
    EXPECT_EQ(second->body, "served /next\n");
  }
}

}  // namespace
