// Host and body framing checks on parsed heads: one table each. The framing rows are the
// classic ways of making two parsers disagree about where a body ends.
#include "http/request_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using http::BodyKind;
using http::FixedAnswer;

// Renders the header list for failure traces. The brackets keep empty values and stray blanks
// visible: a Host with an empty value prints as "Host: [] ", and an empty list yields an empty
// string.
std::string describe(const std::vector<http::RequestHeader>& headers) {
  std::string out;
  for (const http::RequestHeader& h : headers) {
    out += std::string(h.name) + ": [" + std::string(h.value) + "] ";
  }
  return out;
}

// Builds the request by hand, without running the head parser, so a row can hold values the parser
// would refuse, such as a Host containing 0xC3 0xA9 or a quote, and the checks are judged on their
// own. Method and target are the same for each row; only the minor version and the headers vary.
http::Request request_with(int version_minor, const std::vector<http::RequestHeader>& headers) {
  http::Request r;
  r.method = http::Method::post;
  r.method_name = "POST";
  r.target = "/";
  r.version_minor = version_minor;
  r.headers = headers;
  // Indexed from r.headers, so this has to follow the copy above; built earlier, it would see an
  // empty list and report each known field as absent.
  r.fields = http::KnownFields(r.headers);
  return r;
}

// Each row runs check_host on a built request and compares the optional it returns: empty means
// the request may proceed, otherwise it names the fixed answer to give.
TEST(CheckHost, Table) {
  struct Case {
    int minor;
    std::vector<http::RequestHeader> headers;
    // Waives only the need for a Host. The last row sets it together with two Host fields and
    // still expects malformed_host.
    bool exempt;
    std::optional<FixedAnswer> expected;
  };
  // Default-constructed, hence empty: the expectation that no fixed answer is returned.
  const std::optional<FixedAnswer> fine;
  // Absence and malformation are separate rules. Minor version 0 excuses a missing Host, yet two
  // Hosts or a bad character are still refused there. Repeating the same value does not help
  // either: "a" twice is malformed, unlike a repeated equal Content-Length in the table below.
  const Case cases[] = {
      {1, {{"Host", "example.com"}}, false, fine},
      {1, {{"host", "localhost:8181"}}, false, fine},
      {1, {{"HOST", "[::1]:8181"}}, false, fine},
      {1, {{"Host", "127.0.0.1"}}, false, fine},
      {1, {{"Host", "xn--bcher-kva.example"}}, false, fine},
      {1, {{"Host", "a_b.c~d!$&'()*+,;=%41"}}, false, fine},
      // an empty Host is allowed: the target has no authority
      {1, {{"Host", ""}}, false, fine},
      {1, {}, false, FixedAnswer::missing_host},
      {1, {{"X-Host", "a"}}, false, FixedAnswer::missing_host},
      // HTTP/1.0 needs none; the HTTP/2 preface and CONNECT are exempt
      {0, {}, false, fine},
      {1, {}, true, fine},
      // exactly one, and only host characters
      {1, {{"Host", "a"}, {"Host", "a"}}, false, FixedAnswer::malformed_host},
      {1, {{"Host", "a"}, {"host", "b"}}, false, FixedAnswer::malformed_host},
      {0, {{"Host", "a"}, {"Host", "b"}}, false, FixedAnswer::malformed_host},
      {1, {{"Host", "a b"}}, false, FixedAnswer::malformed_host},
      {1, {{"Host", "a/b"}}, false, FixedAnswer::malformed_host},
      {1, {{"Host", "user@a"}}, false, FixedAnswer::malformed_host},
      {1, {{"Host", "a\tb"}}, false, FixedAnswer::malformed_host},
      {1, {{"Host", "caf\xc3\xa9"}}, false, FixedAnswer::malformed_host},
      {0, {{"Host", "a\"b"}}, false, FixedAnswer::malformed_host},
      {1, {{"Host", "a"}, {"Host", "a b"}}, true, FixedAnswer::malformed_host},
  };
  for (const Case& c : cases) {
    // Rows carry no name, so the version, headers and exemption identify the one that failed; the
    // trace lasts for a single iteration.
    SCOPED_TRACE("HTTP/1." + std::to_string(c.minor) + " " + describe(c.headers) +
                 (c.exempt ? "exempt" : ""));
    EXPECT_EQ(http::check_host(request_with(c.minor, c.headers), c.exempt), c.expected);
  }
}

// Each row gives the framing that request_body must derive from the version and headers: no body,
// a fixed length or chunked, or else an error.
TEST(RequestBody, Table) {
  struct Case {
    int minor;
    std::vector<http::RequestHeader> headers;
    // Error rows still have to fill this and the length, because aggregate initialization is
    // positional; the loop never compares them there.
    BodyKind kind;
    std::uint64_t length = 0;
    std::optional<FixedAnswer> error = {};
  };
  constexpr auto bad = FixedAnswer::bad_request;
  constexpr auto unsupported = FixedAnswer::unsupported_transfer_encoding;
  // Forty digits is twice the 20 that UINT64_MAX needs, so a limit on digit count instead of value
  // would fail these rows.
  const std::string forty_zeros(40, '0');
  // substr(1) drops one zero before the last character is added, which keeps the string at 40: 39
  // zeros, then the 5.
  const std::string five_in_forty = forty_zeros.substr(1) + "5";
  // Same shape with a non-digit last, so skipping the leading zeros must not end the validation
  // early.
  const std::string x_in_forty = forty_zeros.substr(1) + "x";
  // Lengths are judged by value: 18446744073709551615 is the largest 64-bit number and passes,
  // while one more is refused, with or without leading zeros. "0" beside "00" counts as the same
  // length, and a length of zero is reported as BodyKind::none, not as a length of 0. On minor
  // version 0 the version rule wins over the coding: gzip gives bad_request there but
  // unsupported_transfer_encoding on 1.
  const Case cases[] = {
      {1, {}, BodyKind::none},
      {1, {{"Content-Length", "0"}}, BodyKind::none},
      {1, {{"Content-Length", "5"}}, BodyKind::length, 5},
      {0, {{"content-length", "5"}}, BodyKind::length, 5},
      {1, {{"Content-Length", "007"}}, BodyKind::length, 7},
      {1, {{"Content-Length", "9999999999999999999"}}, BodyKind::length, 9999999999999999999u},
      // leading zeros, however many, add nothing; only the value has to fit
      {1, {{"Content-Length", "0000000000000000005"}}, BodyKind::length, 5},
      {1, {{"Content-Length", "00000000000000000005"}}, BodyKind::length, 5},
      {1, {{"Content-Length", five_in_forty}}, BodyKind::length, 5},
      {1, {{"Content-Length", forty_zeros}}, BodyKind::none},
      {1, {{"Content-Length", "18446744073709551615"}}, BodyKind::length, UINT64_MAX},
      {1, {{"Content-Length", "0018446744073709551615"}}, BodyKind::length, UINT64_MAX},
      // the same length twice says nothing new
      {1, {{"Content-Length", "5"}, {"Content-Length", "5"}}, BodyKind::length, 5},
      // lengths two parsers could read differently
      {1, {{"Content-Length", "+5"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "-1"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "0x5"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "5 5"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "5,5"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "5.0"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", ""}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "18446744073709551616"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "0018446744073709551616"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "99999999999999999999"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "100000000000000000000"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "1844674407370955161x"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", x_in_forty}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "5"}, {"Content-Length", "6"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "0"}, {"Content-Length", "00"}}, BodyKind::none},
      {1, {{"Content-Length", "5"}, {"Content-Length", "x"}}, BodyKind::none, 0, bad},
      // chunked, in any case of letters
      {1, {{"Transfer-Encoding", "chunked"}}, BodyKind::chunked},
      {1, {{"transfer-encoding", "Chunked"}}, BodyKind::chunked},
      // a length beside a coding, codings on HTTP/1.0, several coding headers
      {1, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, BodyKind::none, 0, bad},
      {1, {{"Content-Length", "0"}, {"Transfer-Encoding", "chunked"}}, BodyKind::none, 0, bad},
      {0, {{"Transfer-Encoding", "chunked"}}, BodyKind::none, 0, bad},
      {0, {{"Transfer-Encoding", "gzip"}}, BodyKind::none, 0, bad},
      {1,
       {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
       BodyKind::none,
       0,
       bad},
      {1,
       {{"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}},
       BodyKind::none,
       0,
       bad},
      // codings we do not decode
      {1, {{"Transfer-Encoding", "gzip"}}, BodyKind::none, 0, unsupported},
      {1, {{"Transfer-Encoding", "identity"}}, BodyKind::none, 0, unsupported},
      {1, {{"Transfer-Encoding", "chunked, identity"}}, BodyKind::none, 0, unsupported},
      {1, {{"Transfer-Encoding", "gzip, chunked"}}, BodyKind::none, 0, unsupported},
      {1, {{"Transfer-Encoding", ",chunked"}}, BodyKind::none, 0, unsupported},
      {1, {{"Transfer-Encoding", "chunked,"}}, BodyKind::none, 0, unsupported},
      {1, {{"Transfer-Encoding", ""}}, BodyKind::none, 0, unsupported},
      {1, {{"Transfer-Encoding", "xchunked"}}, BodyKind::none, 0, unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("HTTP/1." + std::to_string(c.minor) + " " + describe(c.headers));
    http::RequestBody f = http::request_body(request_with(c.minor, c.headers));
    // Compared for successful rows too, where the expected optional is empty, so an unexpected
    // refusal shows up here.
    EXPECT_EQ(f.error, c.error);
    // Kind and length are left unchecked once an error is expected; these tests promise nothing
    // about their values then.
    if (c.error) continue;
    EXPECT_EQ(f.kind, c.kind);
    // For none and chunked the length is not compared, so a row that omits it makes no claim about
    // it.
    if (c.kind == BodyKind::length) {
      EXPECT_EQ(f.length, c.length);
    }
  }
}

}  // namespace
