// Answers written through the response writer, in memory: status lines, Date, sniffed types,
// a length or chunks or the connection's end at the buffer boundary, HEAD, declared lengths,
// and writes that fail. Stand-in handlers answer with what they were asked.
#include "http/response_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/date.h"
#include "http/request.h"
#include "http/router.h"
#include "support/memory_connection.h"
#include "support/server_log.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

namespace {

using http::ConnectionEnd;
using testing_support::echo;
using testing_support::get;
using testing_support::letters;
using testing_support::MemoryRun;
using testing_support::number_after;
using testing_support::parse_response;
using testing_support::printable;
using testing_support::Response;
using testing_support::serve_in_memory;
using testing_support::sized;
using testing_support::without_dates;
using testing_support::write_in_pieces;

size_t number_in(std::string_view text) {
  size_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// /status/N: that status and nothing else.
void status_only(http::ResponseWriter& w, const http::Request& r) {
  w.write_header(int(number_after(r.path, "/status/")));
}

// /sniff/KIND: a body of that kind, and no Content-Type.
void sniffed(http::ResponseWriter& w, const http::Request& r) {
  std::string_view kind = r.path.substr(std::string_view("/sniff/").size());
  if (kind == "html") {
    w.write("<!DOCTYPE html><title>t</title>");
  } else if (kind == "text") {
    w.write("plain words\n");
  } else if (kind == "png") {
    w.write(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  } else if (kind == "binary") {
    w.write(std::string_view("\x01\x02\x00\xff", 4));
  } else if (kind == "split-html") {
    // The sample spans the buffered bytes and the write that overflows the buffer.
    w.write("<!DOC");
    w.write("TYPE html>" + letters(3000));
  } else if (kind == "late-binary") {
    // Only the first 512 bytes count.
    w.write(letters(600));
    w.write(std::string_view("\x00\x01", 2));
  } else if (kind == "early-binary") {
    w.write(letters(100));
    w.write(std::string_view("\x00\x01", 2));
  }
}

void encoded(http::ResponseWriter& w, const http::Request&) {
  w.headers().set("Content-Encoding", "gzip");
  w.write(std::string_view("\x1f\x8b\x08\x00", 4));
}

void typed(http::ResponseWriter& w, const http::Request&) {
  w.headers().set("Content-Type", "text/x-own");
  w.write("<!DOCTYPE html>");
}

// A value that would start a header of its own if its line breaks reached the wire.
void noted(http::ResponseWriter& w, const http::Request&) {
  w.headers().set("X-Note", "a\r\nInjected: 1\nb\r");
  w.headers().set("X-Word", "0123456\r89abcdef");  // a break in a whole eight-byte word only
  w.write("x");
}

// Fields of the handler's own that framing must replace, not repeat.
void own_connection(http::ResponseWriter& w, const http::Request&) {
  w.headers().set("Connection", "x-own");
  w.write("hello");
}

void own_coding(http::ResponseWriter& w, const http::Request&) {
  w.headers().set("Transfer-Encoding", "x-own");
  w.write(letters(3000));
}

void status_twice(http::ResponseWriter& w, const http::Request&) {
  w.write_header(201);
  w.write_header(500);
  w.write("x");
}

// /declared/N?M: promises N bytes and writes M.
void declared(http::ResponseWriter& w, const http::Request& r) {
  w.headers().set("Content-Length", std::to_string(number_after(r.path, "/declared/")));
  write_in_pieces(w, letters(number_in(r.query)));
}

// /writes/SIZES: letters written in pieces of the listed sizes, "1024*16" for sixteen of them.
void pieces(http::ResponseWriter& w, const http::Request& r) {
  std::string_view list = r.path.substr(std::string_view("/writes/").size());
  const std::string page = letters(1 << 20);
  size_t at = 0;
  while (!list.empty()) {
    std::string_view item = list.substr(0, list.find(','));
    list.remove_prefix(std::min(list.size(), item.size() + 1));
    const size_t star = item.find('*');
    const size_t size = number_in(item);
    const size_t count = star == std::string_view::npos ? 1 : number_in(item.substr(star + 1));
    for (size_t i = 0; i < count; ++i, at += size) w.write(std::string_view(page).substr(at, size));
  }
}

const http::Router& stand_ins() {
  static const http::Router router = [] {
    http::Router r;
    r.handle("/", echo);
    r.handle("/size/", sized);
    r.handle("/status/", status_only);
    r.handle("/sniff/", sniffed);
    r.handle("/encoded", encoded);
    r.handle("/typed", typed);
    r.handle("/twice", status_twice);
    r.handle("/own-connection", own_connection);
    r.handle("/own-coding", own_coding);
    r.handle("/noted", noted);
    r.handle("/declared/", declared);
    r.handle("/writes/", pieces);
    return r;
  }();
  return router;
}

// The one answer to `request`, which must parse.
Response answer_to(std::string_view request, bool head = false) {
  MemoryRun run = serve_in_memory(stand_ins(), request);
  std::string_view output = run.output;
  std::optional<Response> r = parse_response(output, head);
  EXPECT_TRUE(r) << printable(run.output);
  return r.value_or(Response{});
}

struct ExactCase {
  const char* name;
  std::string request;
  std::string answer;  // Date values as "<date>"
  ConnectionEnd end;
};

TEST(ResponseWriter, ExactAnswers) {
  const ExactCase cases[] = {
      {"small body gets its length", get("/a"),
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
      {"a long body is chunked", get("/size/3000"),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: "
       "chunked\r\nDate: <date>\r\n\r\nbb8\r\n" +
           letters(3000) + "\r\n0\r\n\r\n",
       ConnectionEnd::idle},
      {"a long body on HTTP/1.0 ends with the connection", get("/size/3000", "", "HTTP/1.0"),
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: <date>\r\n\r\n" +
           letters(3000),
       ConnectionEnd::close_lingering},
      {"line breaks in a header value become spaces", get("/noted"),
       "HTTP/1.1 200 OK\r\nX-Note: a  Injected: 1 b \r\nX-Word: 0123456 89abcdef\r\n"
       "Content-Type: text/plain; "
       "charset=utf-8\r\nContent-Length: 1\r\nDate: <date>\r\n\r\nx",
       ConnectionEnd::idle},
      {"framing replaces the handler's Connection",
       "GET /own-connection HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n"
       "Connection: keep-alive\r\nDate: <date>\r\n\r\nhello",
       ConnectionEnd::idle},
      {"framing replaces the handler's Transfer-Encoding", get("/own-coding"),
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: "
       "chunked\r\nDate: <date>\r\n\r\nbb8\r\n" +
           letters(3000) + "\r\n0\r\n\r\n",
       ConnectionEnd::idle},
      // 204 and 304 carry no body, no length and no type; the connection goes on after them.
      {"204", get("/status/204"), "HTTP/1.1 204 No Content\r\nDate: <date>\r\n\r\n",
       ConnectionEnd::idle},
      {"304", get("/status/304"), "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n\r\n",
       ConnectionEnd::idle},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRun run = serve_in_memory(stand_ins(), c.request);
    EXPECT_EQ(printable(without_dates(run.output)), printable(c.answer));
    EXPECT_EQ(run.end, c.end);
  }
}

TEST(ResponseWriter, StatusLines) {
  struct Case {
    std::string_view target;
    std::string_view version;
    std::string_view status_line;
  };
  const Case cases[] = {
      {"/status/200", "HTTP/1.1", "HTTP/1.1 200 OK"},
      {"/status/201", "HTTP/1.1", "HTTP/1.1 201 Created"},
      {"/status/404", "HTTP/1.1", "HTTP/1.1 404 Not Found"},
      {"/status/416", "HTTP/1.1", "HTTP/1.1 416 Requested Range Not Satisfiable"},
      {"/status/418", "HTTP/1.1", "HTTP/1.1 418 I'm a teapot"},
      {"/status/500", "HTTP/1.1", "HTTP/1.1 500 Internal Server Error"},
      {"/status/599", "HTTP/1.1", "HTTP/1.1 599 status code 599"},
      {"/status/404", "HTTP/1.0", "HTTP/1.0 404 Not Found"},
      {"/status/200", "HTTP/1.9", "HTTP/1.1 200 OK"},
      // no status and a body: an implicit 200
      {"/hello", "HTTP/1.1", "HTTP/1.1 200 OK"},
      {"/hello", "HTTP/1.0", "HTTP/1.0 200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::string(c.version));
    EXPECT_EQ(answer_to(get(c.target, "", c.version)).status_line, c.status_line);
  }
}

// Every answer through the writer, whoever wrote it (a handler, the router's redirect and
// refusal, the connection's 417 and OPTIONS *), carries one Date in IMF-fixdate form and no
// Server. The fixed answers have their own two headers, compared byte for byte elsewhere.
TEST(ResponseWriter, DateOnEveryWrittenAnswerAndNoServerHeader) {
  const std::string requests[] = {
      get("/hello"),
      get("/size/5000"),
      get("/status/404"),
      get("/status/304"),
      get("//dirty/../path"),
      get("/x", "Expect: nope\r\n"),
      "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n",
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
      "HEAD /hello HTTP/1.0\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(printable(request));
    std::time_t before = std::time(nullptr);
    Response r = answer_to(request, request.starts_with("HEAD"));
    ASSERT_EQ(r.header_count("Date"), 1u);
    std::string date = *r.header("Date");
    std::optional<std::time_t> when = http::parse_http_date(date);
    ASSERT_TRUE(when) << date;
    // IMF-fixdate in particular: formatting the same moment gives the same text.
    std::array<char, http::kHttpDateLength> text;
    EXPECT_EQ(http::format_http_date(*when, text), date);
    EXPECT_GE(*when, before - 1);
    EXPECT_LE(*when, std::time(nullptr) + 1);
    EXPECT_EQ(r.header_count("Server"), 0u);
  }
}

TEST(ResponseWriter, ContentTypeSniffedWhenTheHandlerSetsNone) {
  struct Case {
    std::string_view target;
    std::optional<std::string_view> type;
  };
  const Case cases[] = {
      {"/sniff/html", "text/html; charset=utf-8"},
      {"/sniff/text", "text/plain; charset=utf-8"},
      {"/sniff/png", "image/png"},
      {"/sniff/binary", "application/octet-stream"},
      {"/sniff/split-html", "text/html; charset=utf-8"},
      {"/sniff/late-binary", "text/plain; charset=utf-8"},
      {"/sniff/early-binary", "application/octet-stream"},
      // the handler's own type is kept; an encoded body is not sniffed at all
      {"/typed", "text/x-own"},
      {"/encoded", std::nullopt},
      // nothing written, nothing to sniff
      {"/size/0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = answer_to(get(c.target));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_LE(r.header_count("Content-Type"), 1u);
  }
  EXPECT_EQ(answer_to(get("/encoded")).header("Content-Encoding"), "gzip");
}

// A complete body of up to 2048 bytes gets a length; a longer one is chunked on HTTP/1.1 and
// ends with the connection on HTTP/1.0. A request queued behind shows whether the connection
// goes on.
TEST(ResponseWriter, LengthOrChunkedAtTheBufferBoundary) {
  struct Case {
    size_t size;
    std::string_view version;
    std::string_view extra;
    bool length;
    bool chunked;
    bool closes;
    std::optional<std::string_view> connection;
  };
  const Case cases[] = {
      {0, "HTTP/1.1", "", true, false, false, std::nullopt},
      {1, "HTTP/1.1", "", true, false, false, std::nullopt},
      {2048, "HTTP/1.1", "", true, false, false, std::nullopt},
      {2049, "HTTP/1.1", "", false, true, false, std::nullopt},
      {1 << 20, "HTTP/1.1", "", false, true, false, std::nullopt},
      {2048, "HTTP/1.1", "Connection: close\r\n", true, false, true, "close"},
      {2049, "HTTP/1.1", "Connection: close\r\n", false, true, true, "close"},
      {2048, "HTTP/1.0", "", true, false, true, std::nullopt},
      {2049, "HTTP/1.0", "", false, false, true, std::nullopt},
      {2048, "HTTP/1.0", "Connection: keep-alive\r\n", true, false, false, "keep-alive"},
      {2049, "HTTP/1.0", "Connection: keep-alive\r\n", false, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::string(c.version) + " " + printable(c.extra));
    const std::string next = get("/again", "Connection: keep-alive\r\n", c.version);
    MemoryRun run = serve_in_memory(
        stand_ins(), get("/size/" + std::to_string(c.size), c.extra, c.version) + next);
    std::string_view output = run.output;
    std::optional<Response> r = parse_response(output);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body == letters(c.size)) << "body of " << r->body.size() << " bytes";
    EXPECT_EQ(r->header("Content-Length"),
              c.length ? std::optional<std::string>(std::to_string(c.size)) : std::nullopt);
    EXPECT_EQ(r->chunked, c.chunked);
    EXPECT_EQ(r->header("Connection"), c.connection);
    if (c.closes) {
      EXPECT_EQ(run.answered, 0);
      EXPECT_EQ(run.end, ConnectionEnd::close_lingering);
      EXPECT_EQ(output, "");
    } else {
      EXPECT_EQ(run.answered, 2);
      std::optional<Response> again = parse_response(output);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->body, "GET /again");
    }
  }
}

// Once the answer is committed, writes gather up to the stream buffer and leave as one chunk
// each; what is left when the handler returns is the last chunk before the one terminator.
// Around each buffer's edge (the 2048-byte body buffer, the 16384-byte stream buffer, a write
// that fills one exactly), these are the exact bytes, and the next request follows them.
TEST(ResponseWriter, ExactChunksAroundEachBufferBoundary) {
  static_assert(http::ResponseWriter::kBodyBufferSize == 2048 &&
                http::ResponseWriter::kStreamBufferSize == 16384);
  const struct Case {
    std::string_view writes;
    std::vector<size_t> chunks;
  } cases[] = {
      {"2049", {2049}},       {"1024*2,1", {2049}},        {"16384", {16384}},
      {"1024*16", {16384}},   {"8192,8192", {16384}},      {"16385", {16385}},
      {"1024*16,1", {16385}}, {"1024*32", {17408, 15360}}, {"16385,16384", {16385, 16384}},
      {"16384*2", {32768}},   {"3000,16384", {19384}},     {"3000,13384", {16384}},
  };
  const std::string page = letters(1 << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writes);
    std::string expected =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: "
        "chunked\r\nDate: <date>\r\n\r\n";
    size_t at = 0;
    for (size_t size : c.chunks) {
      char line[24];
      expected.append(line, size_t(std::snprintf(line, sizeof line, "%zx\r\n", size)));
      expected += page.substr(at, size) + "\r\n";
      at += size;
    }
    expected += "0\r\n\r\n";
    MemoryRun run =
        serve_in_memory(stand_ins(), get("/writes/" + std::string(c.writes)) + get("/after"));
    const std::string output = without_dates(run.output);
    const size_t first_end = std::min(output.size(), expected.size());
    EXPECT_TRUE(output.substr(0, first_end) == expected)
        << printable(output.substr(0, 200)) << " ... "
        << printable(output.substr(first_end - 40, 40));
    std::string_view next = std::string_view(output).substr(first_end);
    std::optional<Response> after = parse_response(next);
    EXPECT_TRUE(after && after->body == "GET /after") << printable(next.substr(0, 200));
    EXPECT_EQ(next, "");
    EXPECT_EQ(run.answered, 2);
  }
}

// HEAD gets the headers GET would get and never a body byte: the next request on the same
// connection still parses.
TEST(ResponseWriter, HeadGetsTheHeadersOfGetAndNoBody) {
  auto without_date = [](const Response& r) {
    auto headers = r.headers;
    std::erase_if(headers, [](const auto& h) { return h.first == "Date"; });
    return headers;
  };
  auto head_then_get = [](std::string_view target) {
    MemoryRun run =
        serve_in_memory(stand_ins(), "HEAD " + std::string(target) +
                                         " HTTP/1.1\r\nHost: t\r\n\r\n" + get("/after"));
    std::string_view output = run.output;
    std::optional<Response> head = parse_response(output, true);
    std::optional<Response> after = parse_response(output);
    EXPECT_TRUE(after && after->body == "GET /after") << printable(run.output);
    EXPECT_EQ(output, "");
    return head.value_or(Response{});
  };
  for (std::string_view target : {"/size/1", "/size/100", "/size/2048", "/sniff/html", "/typed"}) {
    SCOPED_TRACE(target);
    Response got = answer_to(get(target));
    Response head = head_then_get(target);
    EXPECT_EQ(head.status_line, got.status_line);
    EXPECT_EQ(without_date(head), without_date(got));
  }
  // Too long to know the length when the head leaves: neither a length nor chunks.
  Response head = head_then_get("/size/5000");
  EXPECT_EQ(head.status, 200);
  EXPECT_FALSE(head.header("Content-Length"));
  EXPECT_FALSE(head.header("Transfer-Encoding"));
}

// A handler that promises fewer bytes than it writes must not put the surplus on the wire,
// where the client would read it as the start of the next answer.
TEST(ResponseWriter, DeclaredLengthIsNeverExceeded) {
  struct Case {
    size_t declared;
    size_t written;
  };
  // Promising less sends only what was promised; promising more ends the short answer with
  // the connection. Either way the connection closes, since the answer broke its promise.
  const Case cases[] = {{5, 10}, {20, 10}, {3000, 5000}, {1000, 3000}, {5000, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.declared) + " declared, " + std::to_string(c.written) +
                 " written");
    MemoryRun run = serve_in_memory(stand_ins(), get("/declared/" + std::to_string(c.declared) +
                                                     "?" + std::to_string(c.written)) +
                                                     get("/after"));
    size_t body = run.output.find("\r\n\r\n") + 4;
    EXPECT_TRUE(run.output.substr(body) == letters(std::min(c.declared, c.written)))
        << printable(run.output.substr(body, 100));
    EXPECT_NE(run.output.find("Content-Length: " + std::to_string(c.declared) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(run.answered, 0);
    EXPECT_EQ(run.end, ConnectionEnd::close_lingering);
  }
  // Keeping the promise keeps the connection, whether the body fits the buffer or not: one
  // that fits leaves as soon as its last byte is written.
  for (size_t length : {10, 2048, 5000}) {
    const std::string n = std::to_string(length);
    MemoryRun kept = serve_in_memory(stand_ins(), get("/declared/" + n + "?" + n) + get("/after"));
    std::string_view output = kept.output;
    std::optional<Response> first = parse_response(output);
    std::optional<Response> second = parse_response(output);
    ASSERT_TRUE(first && second) << n;
    EXPECT_TRUE(first->body == letters(length)) << n;
    EXPECT_EQ(second->body, "GET /after");
    EXPECT_EQ(kept.end, ConnectionEnd::idle);
  }
}

TEST(ResponseWriter, SuperfluousStatusIsLoggedAndIgnored) {
  testing_support::StderrCapture log;
  Response r = answer_to(get("/twice"));
  log.restore();
  EXPECT_EQ(r.status_line, "HTTP/1.1 201 Created");
  EXPECT_EQ(r.body, "x");
  const std::vector<std::string> lines = testing_support::dated_messages(log.text());
  ASSERT_EQ(lines.size(), 1u) << log.text();
  EXPECT_EQ(lines[0], "http: superfluous status 500 ignored; the answer is 201");
}

// A peer that resets part-way through an answer fails the write: the connection ends at once,
// without lingering for a reader who is gone and without reading the next request.
TEST(ResponseWriter, FailedWriteEndsTheConnection) {
  for (std::string_view target : {"/size/100", "/size/100000"}) {
    SCOPED_TRACE(target);
    testing_support::MemoryPeer peer;
    const std::string input = get(target) + get("/after");
    peer.pieces = {input};
    peer.takes = 60;
    MemoryRun run = serve_in_memory(stand_ins(), peer);
    EXPECT_EQ(run.output.size(), 60u);
    EXPECT_EQ(run.end, ConnectionEnd::close);
    EXPECT_EQ(run.answered, 0);
  }
}

}  // namespace
