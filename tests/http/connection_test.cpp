// The connection loop in memory, exact bytes: the answers it writes by itself (OPTIONS *,
// 417), Expect, pipelining, reading past unread bodies and where that stops, the head's size
// limit, keep-alive and close, and how each connection ends. Stand-in handlers echo what
// they were asked, so every answer shows which request it belongs to.
#include "http/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/memory_connection.h"
#include "support/server_log.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

using http::ConnectionEnd;
using testing_support::echo;
using testing_support::get;
using testing_support::MemoryRun;
using testing_support::parse_response;
using testing_support::printable;
using testing_support::Response;
using testing_support::serve_in_memory;
using testing_support::throwing;
using testing_support::without_dates;

// Longer than the body buffer, so the answer is chunked.
void long_body(http::ResponseWriter& w, const http::Request&) {
  w.write(std::string(3000, 'x'));
}

// The number of request header fields, and the value of the last one.
void header_count(http::ResponseWriter& w, const http::Request& r) {
  std::string body = std::to_string(r.headers.size());
  if (!r.headers.empty()) body += " " + std::string(r.headers.back().value);
  w.write(body);
}

const http::Router& stand_ins() {
  static const http::Router router = [] {
    http::Router r;
    r.handle("/", echo);
    r.handle("/long", long_body);
    r.handle("/headers", header_count);
    r.handle("/throw", throwing);
    return r;
  }();
  return router;
}

std::string hex(size_t n) {
  char digits[17];
  return std::string(digits, size_t(std::snprintf(digits, sizeof digits, "%zx", n)));
}

// The bodies of the answers in `output`, in order; `heads` marks answers to HEAD by index.
std::vector<std::string> bodies(std::string_view output, std::vector<size_t> heads = {}) {
  std::vector<std::string> out;
  while (!output.empty()) {
    bool head = std::find(heads.begin(), heads.end(), out.size()) != heads.end();
    std::optional<Response> r = parse_response(output, head);
    if (!r) {
      out.push_back("unparsable: " + printable(output));
      break;
    }
    out.push_back(r->body);
  }
  return out;
}

using Bodies = std::vector<std::string>;

struct ExactCase {
  const char* name;
  std::string_view request;
  std::string answer;  // Date values as "<date>"
  ConnectionEnd end;
  int answered;
};

TEST(Connection, AnswersOfItsOwn) {
  const ExactCase cases[] = {
      // OPTIONS * names the server: answered here, and the connection goes on.
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\nGET /after HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 10\r\n"
       "Date: <date>\r\n\r\nGET /after",
       ConnectionEnd::idle, 2},
      // More body to come than is read past: the answer says the connection closes after it,
      // as a routed answer would.
      {"OPTIONS * with a body past the discard limit",
       "OPTIONS * HTTP/1.1\r\nHost: t\r\nContent-Length: 300000\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\nDate: <date>\r\n\r\n",
       ConnectionEnd::close_lingering, 0},
      // Only 100-continue is an expectation we know; any other ends the connection.
      {"unknown expectation",
       "GET /a HTTP/1.1\r\nHost: t\r\nExpect: x\r\n\r\nGET /after HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\nConnection: close\r\nDate: "
       "<date>\r\n\r\n",
       ConnectionEnd::close_lingering, 0},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRun run = serve_in_memory(stand_ins(), c.request);
    EXPECT_EQ(printable(without_dates(run.output)), printable(c.answer));
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.answered, c.answered);
  }
}

// We never send "100 Continue": a body already here is read past as usual, while a client
// still waiting for one is answered and the connection closed, whatever it sends next. A
// chunked body has no length to tell that it has all arrived, so it always closes.
TEST(Connection, ExpectContinueIsServedWithoutAskingForTheBody) {
  const std::string expect = "Expect: 100-continue\r\n";
  const struct Case {
    const char* name;
    std::vector<std::string> pieces;
    Bodies bodies;
    bool closes;
  } cases[] = {
      {"body here",
       {"POST /with-body HTTP/1.1\r\nHost: t\r\n" + expect + "Content-Length: 2\r\n\r\nok" +
        get("/next")},
       {"POST /with-body", "GET /next"},
       false},
      {"body awaited",
       {"POST /waits HTTP/1.1\r\nHost: t\r\n" + expect + "Content-Length: 5\r\n\r\n",
        "hello" + get("/next")},
       {"POST /waits"},
       true},
      {"chunked body awaited",
       {"POST /chunked-waits HTTP/1.1\r\nHost: t\r\n" + expect +
            "Transfer-Encoding: chunked\r\n\r\n",
        "5\r\nhello\r\n0\r\n\r\n" + get("/next")},
       {"POST /chunked-waits"},
       true},
      // Answered by the connection itself, and closed the same way.
      {"OPTIONS * with its body awaited",
       {"OPTIONS * HTTP/1.1\r\nHost: t\r\n" + expect + "Content-Length: 5\r\n\r\n",
        "hello" + get("/next")},
       {""},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRun run = serve_in_memory(
        stand_ins(), std::vector<std::string_view>(c.pieces.begin(), c.pieces.end()));
    EXPECT_EQ(bodies(run.output), c.bodies);
    std::string_view output = run.output;
    EXPECT_EQ(parse_response(output).value_or(Response{}).header("Connection"),
              c.closes ? std::optional<std::string>("close") : std::nullopt);
    EXPECT_EQ(run.end, c.closes ? ConnectionEnd::close_lingering : ConnectionEnd::idle);
  }
}

// However the bytes are cut into reads, the answers are the same.
TEST(Connection, PipelinedRequestsAtEveryCutPoint) {
  const std::string input =
      "GET /1 HTTP/1.1\r\nHost: t\r\n\r\n"
      "HEAD /2 HTTP/1.1\r\nHost: t\r\n\r\n"
      "POST /3 HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"
      "POST /4 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
      "GET /5 HTTP/1.1\r\nHost: t\r\n\r\n";
  const MemoryRun whole = serve_in_memory(stand_ins(), input);
  ASSERT_EQ(whole.answered, 5);
  ASSERT_EQ(whole.end, ConnectionEnd::idle);
  EXPECT_EQ(bodies(whole.output, {1}), (Bodies{"GET /1", "", "POST /3", "POST /4", "GET /5"}));
  const std::string expected = without_dates(whole.output);

  for (size_t cut = 1; cut < input.size(); ++cut) {
    std::string_view v(input);
    MemoryRun split = serve_in_memory(stand_ins(), {v.substr(0, cut), v.substr(cut)});
    ASSERT_EQ(without_dates(split.output), expected) << "cut at " << cut;
  }
}

// Fifty requests in one read, of every kind, with an empty line before some: answered in
// order, HEAD learning the length GET would get, and nothing more.
TEST(Connection, PipelinedRequestsAreAnsweredInOrder) {
  std::string requests;
  Bodies expected;
  std::vector<size_t> heads;
  for (size_t i = 0; i < 50; ++i) {
    std::string target = "/p" + std::to_string(i);
    switch (i % 5) {
      case 0:
        requests += get(target);
        expected.push_back("GET " + target);
        break;
      case 1:
        requests += "POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc";
        expected.push_back("POST " + target);
        break;
      case 2:
        requests +=
            "PUT " + target +
            " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
        expected.push_back("PUT " + target);
        break;
      case 3:
        requests += "HEAD " + target + " HTTP/1.1\r\nHost: t\r\n\r\n";
        expected.push_back("");
        heads.push_back(i);
        break;
      case 4:
        requests += "\r\n" + get("/long?" + target);
        expected.push_back(std::string(3000, 'x'));
        break;
    }
  }
  MemoryRun run = serve_in_memory(stand_ins(), requests);
  EXPECT_EQ(run.answered, 50);
  EXPECT_EQ(run.end, ConnectionEnd::idle);
  EXPECT_EQ(bodies(run.output, heads), expected);
  // "HEAD /p3" and "HEAD /p13" are what GET would have sent.
  std::string_view output = run.output;
  for (size_t i = 0; i < 14; ++i) {
    std::optional<Response> r = parse_response(output, i % 5 == 3);
    ASSERT_TRUE(r);
    if (i % 5 == 3) {
      EXPECT_EQ(r->header("Content-Length"), std::to_string(8 + (i >= 10)));
    }
  }
}

// A body the handler leaves unread is read past, so the next request parses where it begins,
// whether the body came with its head or later, and whatever it looks like.
TEST(Connection, UnreadBodiesAreSkipped) {
  const std::string smuggled = get("/smuggled");
  const std::string chunked_head =
      "PUT /one HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunks whose data is a request, with extensions and a trailer.
  const std::string chunks = "5;x=y\r\nhello\r\n" + hex(smuggled.size()) + "\r\n" + smuggled +
                             "\r\n0\r\nTrailer: t\r\n\r\n";
  const std::string length_head =
      "POST /one HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(smuggled.size()) +
      "\r\n\r\n";
  auto in_pieces = [](const std::string& wire, size_t size) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < wire.size(); at += size) pieces.push_back(wire.substr(at, size));
    return pieces;
  };
  const struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string_view first;
  } cases[] = {
      {"a length-framed body that looks like a request",
       {length_head + smuggled + get("/two")},
       "POST /one"},
      // The answer leaves before the body arrives, which then comes in two reads.
      {"a length-framed body after the answer",
       {length_head, smuggled.substr(0, 10), smuggled.substr(10) + get("/two")},
       "POST /one"},
      {"chunks that hold a request", {chunked_head + chunks + get("/two")}, "PUT /one"},
      {"chunks in pieces of 7 bytes", in_pieces(chunked_head + chunks + get("/two"), 7),
       "PUT /one"},
      {"HTTP/1.0 with keep-alive and a body",
       {"POST /one HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\nGET " +
        get("/two", "", "HTTP/1.0")},
       "POST /one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRun run = serve_in_memory(
        stand_ins(), std::vector<std::string_view>(c.pieces.begin(), c.pieces.end()));
    EXPECT_EQ(bodies(run.output), (Bodies{std::string(c.first), "GET /two"}));
  }
  // A body that never comes does not hold the answer back.
  MemoryRun waiting = serve_in_memory(stand_ins(), length_head);
  EXPECT_EQ(bodies(waiting.output), Bodies{"POST /one"});
  EXPECT_EQ(waiting.end, ConnectionEnd::close);
}

// Reading the rest of a chunked body can grow the buffer and move the head, before the answer:
// what the handler reads of the request must be the request's, its decoded path included.
TEST(Connection, AChunkedBodyThatMovesTheHeadLeavesTheRequestIntact) {
  http::Router router;
  router.handle("/", [](http::ResponseWriter& w, const http::Request& r) {
    w.write(std::string(r.path) + " " + std::string(r.header("Padding").value_or("")).substr(0, 3));
  });
  const std::string head =
      "PUT /one%21 HTTP/1.1\r\nHost: t\r\nPadding: " + std::string(20000, 'p') +
      "\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string path : {"/one", "/one%21"}) {
    SCOPED_TRACE(path);
    std::string first = head;
    first.replace(4, 7, path);
    const std::vector<std::string> pieces = {first + "5\r\nhel", "lo\r\n0\r\n\r\n"};
    MemoryRun run =
        serve_in_memory(router, std::vector<std::string_view>(pieces.begin(), pieces.end()));
    EXPECT_EQ(bodies(run.output), Bodies{path == "/one" ? "/one ppp" : "/one! ppp"});
  }
}

// Up to 256 KiB left unread is read past; more closes the connection after the answer. Only
// what is still to come counts, and a chunked body, read before the answer, counts as it goes.
TEST(Connection, UnreadBodyPastTheDiscardLimitClosesTheConnection) {
  const std::uint64_t limit = http::kMaxDiscardedBody;
  auto post_head = [](std::uint64_t length) {
    return "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  std::string chunks;
  for (std::uint64_t sent = 0; sent <= limit; sent += 0x1000)
    chunks += "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
  const std::string rest = get("/two");
  const struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool closes;
  } cases[] = {
      {"at the limit", {post_head(limit), std::string(limit, 'b') + rest}, false},
      {"past the limit", {post_head(limit + 1), std::string(limit + 1, 'b') + rest}, true},
      {"past the limit, most of it here",
       {post_head(limit + 100) + std::string(200, 'b'), std::string(limit - 100, 'b') + rest},
       false},
      // A body that goes on past the limit, and never ends.
      {"chunked past the limit",
       {"PUT /body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n", chunks},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRun run = serve_in_memory(
        stand_ins(), std::vector<std::string_view>(c.pieces.begin(), c.pieces.end()));
    std::string_view output = run.output;
    std::optional<Response> first = parse_response(output);
    ASSERT_TRUE(first) << printable(run.output);
    EXPECT_TRUE(first->body.ends_with(" /body")) << first->body;
    if (c.closes) {
      EXPECT_EQ(first->header("Connection"), "close");
      EXPECT_EQ(output, "");
      EXPECT_EQ(run.end, ConnectionEnd::close_lingering);
    } else {
      EXPECT_FALSE(first->header("Connection"));
      EXPECT_EQ(bodies(output), Bodies{"GET /two"});
    }
  }
}

// The head may be as long as the limit with its slack; one byte more, or a field that never
// ends, is refused with the fixed 431 answer.
TEST(Connection, HeaderLimitWithItsSlack) {
  auto head_of_size = [](size_t total) {
    std::string start = "GET /headers HTTP/1.1\r\nHost: t\r\nX-Pad: ";
    return start + std::string(total - start.size() - 4, 'p') + "\r\n\r\n";
  };
  MemoryRun at_limit = serve_in_memory(stand_ins(), head_of_size(http::kMaxHeadBytes));
  ASSERT_EQ(at_limit.answered, 1);
  EXPECT_TRUE(bodies(at_limit.output).at(0).starts_with("2 ppp"));

  const std::string too_large =
      "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
      "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large";
  for (const std::string& request :
       {head_of_size(http::kMaxHeadBytes + 1),
        "GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(2 << 20, 'p')}) {
    MemoryRun run = serve_in_memory(stand_ins(), request);
    EXPECT_EQ(run.output, too_large);
    EXPECT_EQ(run.end, ConnectionEnd::close_lingering);
  }
}

// More fields than the connection's first header array holds: it grows, for this request and
// the next.
TEST(Connection, ManyHeaderFields) {
  std::string request = "GET /headers HTTP/1.1\r\nHost: t\r\n";
  for (int i = 0; i < 3000; ++i)
    request += "X-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  MemoryRun run = serve_in_memory(stand_ins(), request + "\r\n" + get("/headers"));
  EXPECT_EQ(bodies(run.output), (Bodies{"3001 2999", "1 t"}));
}

// Keep-alive until either side asks to close, and "close" wins whatever else the field
// lists, in either version.
TEST(Connection, KeepAliveUntilCloseIsAsked) {
  std::string many;
  Bodies expected;
  for (int i = 0; i < 20; ++i) {
    many += get("/n" + std::to_string(i));
    expected.push_back("GET /n" + std::to_string(i));
  }
  MemoryRun run = serve_in_memory(stand_ins(), many);
  EXPECT_EQ(run.answered, 20);
  EXPECT_EQ(bodies(run.output), expected);

  for (std::string_view version : {"HTTP/1.0", "HTTP/1.1"}) {
    for (std::string_view field :
         {"keep-alive, Close", "close, keep-alive", "Keep-Alive,CLOSE", "close"}) {
      SCOPED_TRACE(std::string(version) + " " + std::string(field));
      run = serve_in_memory(
          stand_ins(),
          get("/last", "Connection: " + std::string(field) + "\r\n", version) + get("/unanswered"));
      std::string_view output = run.output;
      std::optional<Response> r = parse_response(output);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "GET /last");
      EXPECT_NE(r->header("Connection"), "keep-alive");
      if (version == "HTTP/1.1") {
        EXPECT_EQ(r->header("Connection"), "close");
      }
      EXPECT_EQ(output, "");
      EXPECT_EQ(run.end, ConnectionEnd::close_lingering);
    }
  }
}

// A peer that ends its stream in the middle of a request: an unfinished head gets nothing, a
// short length-framed body ends the connection after the answer (the body is read past
// afterwards), and a chunked body, read before the answer, is refused as a bad request.
TEST(Connection, PeerEndingMidRequest) {
  const struct {
    std::string_view input;
    int answered;
    ConnectionEnd end;
  } cases[] = {
      {"GET /a HTTP/1.1\r\nHost", 0, ConnectionEnd::close},
      {"POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nshort", 0, ConnectionEnd::close},
      {"POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 0,
       ConnectionEnd::close_lingering},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(printable(c.input));
    MemoryRun run = serve_in_memory(stand_ins(), c.input, true);
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.answered, c.answered);
  }
}

// A failure that escapes a handler drops its connection, buffered answer and all, with a log
// line naming the target; the next connection is served as ever.
TEST(Connection, FailureEscapingAHandlerEndsItsConnection) {
  testing_support::StderrCapture log;
  MemoryRun run = serve_in_memory(stand_ins(), get("/throw") + get("/after"));
  log.restore();
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.end, ConnectionEnd::close);
  const std::vector<std::string> lines = testing_support::dated_messages(log.text());
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_EQ(lines[0], "http: handler for /throw failed: boom");
  EXPECT_EQ(bodies(serve_in_memory(stand_ins(), get("/still-serving")).output),
            Bodies{"GET /still-serving"});
}

}  // namespace
