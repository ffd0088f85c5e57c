// Hostile framing: every ambiguity about where a request or its body ends is refused with a
// clear error and a closed connection, so that no second request is ever read out of what a
// peer in front of us took for a body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/test_support.h"

namespace {

using testing_support::connect_to;
using testing_support::peer_closes;
using testing_support::printable;
using testing_support::read_response;
using testing_support::read_until_close;
using testing_support::send_all;
using testing_support::TestServer;
using namespace std::string_literals;

// Names the path it served, so a smuggled request would show in the bytes that come back.
void echo_path(http::ResponseWriter& w, const http::Request& r) {
  w.write("served " + std::string(r.path) + "\n");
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
      {"VersionMajorTwo", get_line("GET / HTTP/2.0"), kVersion},
      {"VersionMajorZero", get_line("GET / HTTP/0.9", ""), kVersion},
      // Host.
      {"NoHost", get_line("GET / HTTP/1.1", ""), kNoHost},
      {"TwoHosts", get_line("GET / HTTP/1.1", "Host: a\r\nHost: b\r\n"), kBadHost},
      {"HostWithSpace", get_line("GET / HTTP/1.1", "Host: a b\r\n"), kBadHost},
      {"HostWithSlash", get_line("GET / HTTP/1.1", "Host: a/b\r\n"), kBadHost},
  };
}

class HostileFraming : public testing::TestWithParam<HostileCase> {
 protected:
  static void SetUpTestSuite() {
    router_ = new http::Router;
    router_->handle("/", echo_path);
    server_ = new TestServer(*router_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete router_;
  }
  static http::Router* router_;
  static TestServer* server_;
};

http::Router* HostileFraming::router_ = nullptr;
TestServer* HostileFraming::server_ = nullptr;

TEST_P(HostileFraming, RefusedOnceAndClosed) {
  const HostileCase& c = GetParam();
  int fd = connect_to(server_->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, c.request + std::string(kSmuggled)));
  // A fixed answer has no length and ends with the connection, so everything up to the close
  // is the one answer: a second one would show up here.
  std::string raw = read_until_close(fd, 5000);
  EXPECT_EQ(raw, "HTTP/1.1 " + std::string(c.answer.status) +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                     std::string(c.answer.body))
      << printable(raw);
  EXPECT_TRUE(peer_closes(fd, 100)) << "the connection was left open";
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFraming, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

// The control group: framing that is sound is honoured exactly, so the refusals above are
// not just a server that reads nothing past the first head.
class SoundFraming : public HostileFraming {};

std::string hex(size_t n) {
  char digits[17];
  return std::string(digits, size_t(std::snprintf(digits, sizeof digits, "%zx", n)));
}

std::string exchange_all(int port, const std::string& bytes, size_t answers) {
  int fd = connect_to(port);
  std::string out;
  if (fd < 0 || !send_all(fd, bytes)) return out;
  for (size_t i = 0; i < answers; ++i)
    if (auto r = read_response(fd)) out += r->body;
  ::close(fd);
  return out;
}

TEST_F(SoundFraming, BodiesAreSkippedAndTheNextRequestServed) {
  const int port = server_->port();
  EXPECT_EQ(
      exchange_all(
          port, chunked("5;ext=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n") + get_line("GET /next HTTP/1.1"),
          2),
      "served /\nserved /next\n");
  // A body that looks like a request is still a body.
  std::string inner(kSmuggled);
  EXPECT_EQ(exchange_all(port,
                         post("Content-Length: " + std::to_string(inner.size()) + "\r\n", inner) +
                             get_line("GET /next HTTP/1.1"),
                         2),
            "served /\nserved /next\n");
  EXPECT_EQ(exchange_all(port,
                         chunked(hex(inner.size()) + "\r\n" + inner + "\r\n0\r\n\r\n") +
                             get_line("GET /next HTTP/1.1"),
                         2),
            "served /\nserved /next\n");
}

TEST_F(SoundFraming, LenientButUnambiguousFormsAreAccepted) {
  const int port = server_->port();
  // Optional whitespace around a value, the same length twice, a coding name in capitals,
  // zero-padded chunk sizes and bare LF line ends all leave one reading of the bytes.
  EXPECT_EQ(exchange_all(port, post("Content-Length:  5 \r\n", "hello"), 1), "served /\n");
  EXPECT_EQ(exchange_all(port, post("Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), 1),
            "served /\n");
  EXPECT_EQ(
      exchange_all(port, post("Transfer-Encoding: Chunked\r\n", "0005\r\nhello\r\n0\r\n\r\n"), 1),
      "served /\n");
  EXPECT_EQ(exchange_all(port, "GET /lf HTTP/1.1\nHost: t\n\n", 1), "served /lf\n");
}

}  // namespace
