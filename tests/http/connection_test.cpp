// The connection loop in memory, exact bytes: the answers the server writes by itself, HEAD,
// pipelining, the router's redirects, and how each connection ends. Stand-in handlers echo
// what they were asked, so every answer shows which request it belongs to.
#include "http/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/memory_connection.h"
#include "support/test_support.h"

namespace {

using http::ConnectionEnd;
using testing_support::printable;
using testing_support::serve_in_memory;
using testing_support::without_dates;

void echo(http::ResponseWriter& w, const http::Request& r) {
  w.write(std::string(r.method_name) + " " + std::string(r.target));
}

void long_body(http::ResponseWriter& w, const http::Request&) {
  w.write(std::string(3000, 'x'));
}

const http::Router& stand_ins() {
  static const http::Router router = [] {
    http::Router r;
    r.handle("/", echo);
    r.handle("/dir/", echo);
    r.handle("/long", long_body);
    return r;
  }();
  return router;
}

std::string fixed(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

struct ExactCase {
  const char* name;
  std::string_view request;
  std::string answer;  // Date values as "<date>"
  ConnectionEnd end;
};

TEST(Connection, ExactAnswers) {
  const ExactCase cases[] = {
      {"small body gets its length", "GET /a HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n"
       "Date: <date>\r\n\r\nGET /a",
       ConnectionEnd::idle},
      {"HEAD has the headers of GET and no body", "HEAD /a HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 7\r\n"
       "Date: <date>\r\n\r\n",
       ConnectionEnd::idle},
      {"HTTP/1.0 keep-alive is confirmed", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n"
       "Connection: keep-alive\r\nDate: <date>\r\n\r\nGET /a",
       ConnectionEnd::idle},
      {"HTTP/1.0 without keep-alive closes", "GET /a HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 6\r\n"
       "Date: <date>\r\n\r\nGET /a",
       ConnectionEnd::close_lingering},
      {"a long body is chunked", "GET /long HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: "
       "chunked\r\nDate: <date>\r\n\r\nbb8\r\n" +
           std::string(3000, 'x') + "\r\n0\r\n\r\n",
       ConnectionEnd::idle},
      {"a long body on HTTP/1.0 ends with the connection", "GET /long HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n\r\n" +
           std::string(3000, 'x'),
       ConnectionEnd::close_lingering},
      {"redirect to the subtree", "GET /dir?x=1 HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /dir/?x=1\r\nContent-Type: text/html; "
       "charset=utf-8\r\nContent-Length: 44\r\nDate: <date>\r\n\r\n<a href=\"/dir/?x=1\">Moved "
       "Permanently</a>.\n\n",
       ConnectionEnd::idle},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: <date>\r\n\r\n", ConnectionEnd::idle},
      {"unknown expectation", "GET /a HTTP/1.1\r\nHost: t\r\nExpect: x\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\nConnection: close\r\nDate: "
       "<date>\r\n\r\n",
       ConnectionEnd::close_lingering},
      {"missing Host", "GET /a HTTP/1.1\r\n\r\n",
       fixed("400 Bad Request: missing required Host header",
             "400 Bad Request: missing required Host header"),
       ConnectionEnd::close_lingering},
      {"malformed version", "GET / HTTP/1.10\r\nHost: t\r\n\r\n",
       fixed("400 Bad Request", "400 Bad Request"), ConnectionEnd::close_lingering},
      {"other major version", "GET / HTTP/2.0\r\nHost: t\r\n\r\n",
       fixed("505 HTTP Version Not Supported: unsupported protocol version",
             "505 HTTP Version Not Supported: unsupported protocol version"),
       ConnectionEnd::close_lingering},
      {"transfer coding", "GET / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
       fixed("501 Not Implemented", "Unsupported transfer encoding"),
       ConnectionEnd::close_lingering},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::MemoryRun run = serve_in_memory(stand_ins(), c.request);
    EXPECT_EQ(printable(without_dates(run.output)), printable(c.answer));
    EXPECT_EQ(run.end, c.end);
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
  const testing_support::MemoryRun whole = serve_in_memory(stand_ins(), input);
  ASSERT_EQ(whole.answered, 5);
  ASSERT_EQ(whole.end, ConnectionEnd::idle);
  const std::string expected = without_dates(whole.output);
  for (const char* body : {"GET /1", "POST /3", "POST /4", "GET /5"})
    EXPECT_NE(expected.find(std::string("\r\n\r\n") + body), std::string::npos) << body;
  EXPECT_EQ(expected.find("HEAD /2"), std::string::npos);  // HEAD sends no body

  for (size_t cut = 1; cut < input.size(); ++cut) {
    std::string_view v(input);
    testing_support::MemoryRun split =
        serve_in_memory(stand_ins(), {v.substr(0, cut), v.substr(cut)});
    ASSERT_EQ(without_dates(split.output), expected) << "cut at " << cut;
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
    testing_support::MemoryRun run = serve_in_memory(stand_ins(), c.input, true);
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.answered, c.answered);
  }
}

}  // namespace
