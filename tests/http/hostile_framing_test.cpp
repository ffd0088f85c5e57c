// Hostile framing: every ambiguity about where a request or its body ends is refused with a
// clear error and a closed connection, so that no second request is ever read out of what a
// peer in front of us took for a body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/test_support.h"

namespace {

using testing_support::connect_to;
using testing_support::peer_closes;
using testing_support::read_response;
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

struct HostileCase {
  const char* name;
  std::string request;
  int status;
  const char* body;  // the whole fixed answer body
};

constexpr const char* kBad = "400 Bad Request";
constexpr const char* kBadName = "400 Bad Request: invalid header name";
constexpr const char* kBadValue = "400 Bad Request: invalid header value";
constexpr const char* kUnsupported = "Unsupported transfer encoding";

std::vector<HostileCase> hostile_cases() {
  return {
      // Content-Length must be 1*DIGIT, and one value.
      {"LengthNegative", post("Content-Length: -5\r\n", "hello"), 400, kBad},
      {"LengthPlus", post("Content-Length: +5\r\n", "hello"), 400, kBad},
      {"LengthHex", post("Content-Length: 0x5\r\n", "hello"), 400, kBad},
      {"LengthInnerSpace", post("Content-Length: 1 2\r\n", "hello"), 400, kBad},
      {"LengthEmpty", post("Content-Length:\r\n", "hello"), 400, kBad},
      {"LengthTwoValues", post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello!"), 400, kBad},
      {"LengthList", post("Content-Length: 5, 6\r\n", "hello!"), 400, kBad},
      {"LengthPast64Bits", post("Content-Length: 18446744073709551621\r\n", "hello"), 400, kBad},
      {"LengthBesideChunked",
       post("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400, kBad},
      // Transfer-Encoding: chunked alone, once, on HTTP/1.1.
      {"CodingLeadingComma", post("Transfer-Encoding: ,chunked\r\n", "0\r\n\r\n"), 501,
       kUnsupported},
      {"CodingChunkedIdentity", post("Transfer-Encoding: chunked, identity\r\n", "0\r\n\r\n"), 501,
       kUnsupported},
      {"CodingGzipChunked", post("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n"), 501,
       kUnsupported},
      {"CodingIdentity", post("Transfer-Encoding: identity\r\n", "hello"), 501, kUnsupported},
      {"CodingTwoFields",
       post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"), 400,
       kBad},
      {"CodingOnHttp10", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
       kBad},
      // Chunk sizes are bare hex that fits in 64 bits, and every line ends in CRLF.
      {"ChunkSizeHexPrefix", chunked("0x5\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkSizeUnderscore", chunked("5_0\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkSizeLeadingUnderscore", chunked("_5\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkSizeNegative", chunked("-5\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkSizeEmpty", chunked("\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkSizePast64Bits", chunked("10000000000000005\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkSizeManyDigits", chunked("ffffffffffffffffff\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkDataWithoutCrlf", chunked("5\r\nhello0\r\n\r\n"), 400, kBad},
      {"ChunkDataEndsInBareLf", chunked("5\r\nhello\n0\r\n\r\n"), 400, kBad},
      {"ChunkSizeEndsInBareLf", chunked("5\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkExtensionBareLf", chunked("5;a\nb\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkExtensionBareCr", chunked("5;a\rb\r\nhello\r\n0\r\n\r\n"), 400, kBad},
      {"ChunkTrailerBareCr", chunked("0\r\nX: a\rb\r\n\r\n"), 400, kBad},
      // Header lines.
      {"ObsFold", get_line("GET / HTTP/1.1", "Host: t\r\nX-A: 1\r\n folded\r\n"), 400, kBad},
      {"ObsFoldTab", get_line("GET / HTTP/1.1", "Host: t\r\nX-A: 1\r\n\tfolded\r\n"), 400, kBad},
      {"SpaceBeforeColon", post("Transfer-Encoding : chunked\r\n", "0\r\n\r\n"), 400, kBadName},
      {"TabBeforeColon", post("Content-Length\t: 5\r\n", "hello"), 400, kBadName},
      {"EmptyName", get_line("GET / HTTP/1.1", "Host: t\r\n: x\r\n"), 400, kBadName},
      {"NoColon", get_line("GET / HTTP/1.1", "Host: t\r\nX-A\r\n"), 400, kBad},
      {"BareCrInValue", get_line("GET / HTTP/1.1", "Host: t\r\nX-A: 1\rX-B: 2\r\n"), 400,
       kBadValue},
      {"BareCrBeforeColon", get_line("GET / HTTP/1.1", "Host: t\r\nX-A\r: 1\r\n"), 400, kBadName},
      {"NulInValue", get_line("GET / HTTP/1.1", "Host: t\r\nX-A: a\0b\r\n"s), 400, kBadValue},
      {"NulInName", get_line("GET / HTTP/1.1", "Host: t\r\nX\0A: b\r\n"s), 400, kBadName},
      // Request lines.
      {"SpaceInTarget", get_line("GET /a b HTTP/1.1"), 400, kBad},
      {"ControlInTarget", get_line("GET /a\x01z HTTP/1.1"), 400, kBad},
      {"DelInTarget", get_line("GET /a\x7fz HTTP/1.1"), 400, kBad},
      {"TabInTarget", get_line("GET /a\tz HTTP/1.1"), 400, kBad},
      {"NulInTarget", get_line("GET /a\0z HTTP/1.1"s), 400, kBad},
      {"BareCrInRequestLine", get_line("GET /a\rz HTTP/1.1"), 400, kBad},
      {"TwoSpacesAfterMethod", get_line("GET  / HTTP/1.1"), 400, kBad},
      {"TrailingSpace", get_line("GET / HTTP/1.1 "), 400, kBad},
      {"VersionHuge", get_line("GET / HTTP/4294967295.255"), 400, kBad},
      {"VersionLowerCase", get_line("GET / http/1.1"), 400, kBad},
      {"VersionNoMinor", get_line("GET / HTTP/1"), 400, kBad},
      {"VersionMajorTwo", get_line("GET / HTTP/2.0"), 505,
       "505 HTTP Version Not Supported: unsupported protocol version"},
      {"EmptyTarget", get_line("GET  HTTP/1.1"), 400, kBad},
      {"MalformedEscape", get_line("GET /a%zz HTTP/1.1"), 400, kBad},
      {"TruncatedEscape", get_line("GET /a%4 HTTP/1.1"), 400, kBad},
      // Host.
      {"NoHost", get_line("GET / HTTP/1.1", ""), 400,
       "400 Bad Request: missing required Host header"},
      {"TwoHosts", get_line("GET / HTTP/1.1", "Host: a\r\nHost: b\r\n"), 400,
       "400 Bad Request: malformed Host header"},
      {"HostWithSlash", get_line("GET / HTTP/1.1", "Host: a/b\r\n"), 400,
       "400 Bad Request: malformed Host header"},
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
  auto r = read_response(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, c.status);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
  // A fixed answer has no length; everything up to the close is its body, so a second
  // answer would show up here.
  EXPECT_EQ(r->body, c.body);
  EXPECT_TRUE(peer_closes(fd));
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
