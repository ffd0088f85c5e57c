// The server core over real sockets, in process: the answers it writes by itself, framing of
// requests and answers, connection reuse and closing, and fairness between connections on one
// loop. Stand-in handlers answer with what they were asked, so that every answer shows which
// request it belongs to.
#include "http/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/date.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "net/fiber.h"
#include "net/stack.h"
#include "support/test_support.h"

namespace {

using testing_support::printable;

using namespace std::chrono_literals;
using testing_support::connect_to;
using testing_support::exchange;
using testing_support::fetch;
using testing_support::read_response;
using testing_support::read_until_close;
using testing_support::Response;
using testing_support::send_all;
using testing_support::TestServer;
using testing_support::wait_until;

// ---- stand-in handlers ----

// Letters only, so a sniffer calls it text.
std::string letters(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

size_t number_after(std::string_view path, std::string_view prefix) {
  size_t n = 0;
  path.remove_prefix(prefix.size());
  std::from_chars(path.data(), path.data() + path.size(), n);
  return n;
}

// "/" and whatever nothing else matches: the method and target, so pipelined answers show
// which request they belong to.
void echo(http::ResponseWriter& w, const http::Request& r) {
  w.write(std::string(r.method_name) + " " + std::string(r.target));
}

// /size/N: N bytes written in pieces that do not line up with the body buffer.
void sized(http::ResponseWriter& w, const http::Request& r) {
  std::string body = letters(number_after(r.path, "/size/"));
  for (size_t at = 0; at < body.size(); at += 700) w.write(std::string_view(body).substr(at, 700));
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

void status_twice(http::ResponseWriter& w, const http::Request&) {
  w.write_header(201);
  w.write_header(500);
  w.write("x");
}

void throwing(http::ResponseWriter& w, const http::Request&) {
  w.write("partial answer");
  throw std::runtime_error("boom");
}

// /declared/N?M: promises N bytes and writes M, in pieces that cross the body buffer.
void declared(http::ResponseWriter& w, const http::Request& r) {
  w.headers().set("Content-Length", std::to_string(number_after(r.path, "/declared/")));
  size_t written = 0;
  std::from_chars(r.query.data(), r.query.data() + r.query.size(), written);
  std::string body = letters(written);
  for (size_t at = 0; at < body.size(); at += 700) w.write(std::string_view(body).substr(at, 700));
}

// The number of request header fields, and the value of the last one.
void header_count(http::ResponseWriter& w, const http::Request& r) {
  std::string body = std::to_string(r.headers.size());
  if (!r.headers.empty()) body += " " + std::string(r.headers.back().value);
  w.write(body);
}

// A handler that computes for a long time, giving the loop back now and then.
std::atomic<bool> long_started{false};
std::atomic<bool> long_release{false};
std::atomic<int> long_turns{0};  // times it has given the loop back
void long_running(http::ResponseWriter& w, const http::Request&) {
  long_started = true;
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!long_release && std::chrono::steady_clock::now() < give_up) {
    ++long_turns;
    net::yield();
  }
  w.write("long done");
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
    r.handle("/throw", throwing);
    r.handle("/declared/", declared);
    r.handle("/headers", header_count);
    r.handle("/long", long_running);
    return r;
  }();
  return router;
}

// ---- client helpers ----

std::string get(std::string_view target, std::string_view extra_headers = "",
                std::string_view version = "HTTP/1.1") {
  return "GET " + std::string(target) + " " + std::string(version) + "\r\nHost: t\r\n" +
         std::string(extra_headers) + "\r\n";
}

// One client connection.
class Client {
 public:
  explicit Client(int port) : fd_(connect_to(port)) { EXPECT_GE(fd_, 0); }
  ~Client() {
    if (fd_ < 0) return;
    // Also forgets what the response reader kept for this descriptor number.
    read_until_close(fd_, 0);
    ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const { return fd_; }
  bool send(std::string_view bytes) { return send_all(fd_, bytes); }
  Response response(bool head = false) {
    std::optional<Response> r = read_response(fd_, head);
    EXPECT_TRUE(r) << "no well-formed answer";
    return r.value_or(Response{});
  }
  // Everything up to the server's close; `closed` says whether it closed (not reset, not
  // silent) within the time.
  std::string rest(bool& closed, int timeout_ms = 3000) {
    std::string out = read_until_close(fd_, timeout_ms);
    char c;
    closed = ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    return out;
  }
  // Whether any byte or the end of the stream is waiting.
  bool readable(int timeout_ms = 0) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
  }

 private:
  int fd_;
};

std::string fixed_answer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// Redirects this process's standard error into a file for the life of the object.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  // What was written so far.
  std::string text() {
    std::fflush(stderr);
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(::fileno(file_), buf, sizeof buf, at)) > 0; at += n)
      out.append(buf, size_t(n));
    return out;
  }
  // Waits until `needle` shows up (the server logs from its own threads).
  bool wait_for(std::string_view needle, std::chrono::milliseconds limit = 3s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (text().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

// Whether a diagnostic line is as the server writes it: "2026/12/20 05:55:42 " and a message.
bool is_log_line(std::string_view line) {
  constexpr std::string_view shape = "9999/99/99 99:99:99 ";
  if (line.size() <= shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '9' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

class ServerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(stand_ins()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static int port() { return server_->port(); }

  // The whole exchange on a connection the server is expected to close.
  static std::string until_close(std::string_view request, bool& closed) {
    Client c(port());
    c.send(request);
    return c.rest(closed);
  }

  static Response fetch_ok(std::string_view request, bool head = false) {
    std::optional<Response> r = fetch(port(), request, head);
    EXPECT_TRUE(r) << printable(request);
    return r.value_or(Response{});
  }

  static TestServer* server_;
};

TestServer* ServerFixture::server_ = nullptr;

// ---- the answers the server writes by itself ----

class FixedAnswers : public ServerFixture {};

// Requests refused with a fixed answer, framing and smuggling attempts among them, are tabled
// byte for byte in hostile_framing_test.cpp.

// The answer is followed by a shutdown of our sending side and a drain of what the client
// still sends, so the client reads the answer instead of a reset.
TEST_F(FixedAnswers, LingeringCloseDeliversTheAnswerDespiteUnreadInput) {
  Client c(port());
  std::string junk(1 << 20, 'j');
  ASSERT_TRUE(c.send("GARBAGE\r\n\r\n" + junk));
  bool closed = false;
  EXPECT_EQ(c.rest(closed), fixed_answer("400 Bad Request", "400 Bad Request"));
  EXPECT_TRUE(closed);
}

// The drain is short: a client that goes on sending after the answer is cut off.
TEST_F(FixedAnswers, LingeringCloseEndsAfterAShortWhile) {
  Client c(port());
  ASSERT_TRUE(c.send("GARBAGE\r\n\r\n"));
  auto start = std::chrono::steady_clock::now();
  bool cut_off = false;
  while (!cut_off && std::chrono::steady_clock::now() - start < 5s) {
    cut_off = ::send(c.fd(), "junk", 4, MSG_NOSIGNAL) < 0;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(cut_off);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(FixedAnswers, ExpectationOtherThanContinueIs417AndClose) {
  Client c(port());
  c.send(get("/x", "Expect: something-else\r\n"));
  Response r = c.response();
  EXPECT_EQ(r.status_line, "HTTP/1.1 417 Expectation Failed");
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(r.header("Date"));
  EXPECT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.body, "");
  bool closed = false;
  EXPECT_EQ(c.rest(closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(FixedAnswers, ExpectContinueIsServedWithoutAskingForTheBody) {
  // The body is already here: an ordinary answer, the connection stays.
  Client c(port());
  c.send(
      "POST /with-body HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"
      "ok");
  Response r = c.response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST /with-body");
  EXPECT_FALSE(r.header("Connection"));
  c.send(get("/next"));
  EXPECT_EQ(c.response().body, "GET /next");

  // The client waits for "100 Continue", which never comes: answered, and closed.
  Client waiting(port());
  waiting.send(
      "POST /waits HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  r = waiting.response();
  EXPECT_EQ(r.body, "POST /waits");
  EXPECT_EQ(r.header("Connection"), "close");
  bool closed = false;
  waiting.rest(closed);
  EXPECT_TRUE(closed);
}

// A chunked body has no length to tell it is already here, so the client that asked for
// "100 Continue" is answered without one and the connection closes, whatever it sends next.
TEST_F(FixedAnswers, ExpectContinueWithAChunkedBodyIsAnsweredWithout100AndClosed) {
  Client c(port());
  c.send(
      "POST /chunked-waits HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
      "Transfer-Encoding: chunked\r\n\r\n");
  Response r = c.response();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, "POST /chunked-waits");
  EXPECT_EQ(r.header("Connection"), "close");
  // The body after all, and a request behind it that must go unanswered.
  c.send("5\r\nhello\r\n0\r\n\r\n" + get("/after"));
  bool closed = false;
  EXPECT_EQ(c.rest(closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(FixedAnswers, OptionsAsteriskIs200WithNoBodyAndKeepsTheConnection) {
  Client c(port());
  c.send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n");
  Response r = c.response();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_TRUE(r.header("Date"));
  EXPECT_EQ(r.headers.size(), 2u);
  c.send(get("/after"));
  EXPECT_EQ(c.response().body, "GET /after");
}

// ---- answers written through the response writer ----

class Answers : public ServerFixture {};

TEST_F(Answers, StatusLines) {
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
    EXPECT_EQ(fetch_ok(get(c.target, "", c.version)).status_line, c.status_line);
  }
}

// 204 and 304 carry no body and no length; the connection goes on after them.
TEST_F(Answers, StatusesWithoutBody) {
  Client c(port());
  for (std::string_view target : {"/status/204", "/status/304"}) {
    SCOPED_TRACE(target);
    c.send(get(target));
    Response r = c.response();
    EXPECT_FALSE(r.header("Content-Length"));
    EXPECT_FALSE(r.header("Transfer-Encoding"));
    EXPECT_FALSE(r.header("Content-Type"));
  }
  c.send(get("/after"));
  EXPECT_EQ(c.response().body, "GET /after");
}

TEST_F(Answers, DateOnEveryWrittenAnswerAndNoServerHeader) {
  const std::string requests[] = {
      get("/hello"),
      get("/size/5000"),
      get("/status/404"),
      get("/status/304"),
      get("//dirty/../path"),  // the router's redirect
      get("/x", "Expect: nope\r\n"),
      "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n",
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n",
      "HEAD /hello HTTP/1.0\r\n\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(printable(request));
    std::time_t before = std::time(nullptr);
    Response r = fetch_ok(request, request.starts_with("HEAD"));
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
  // The fixed answers carry their two headers and nothing else (so no Server either).
  bool closed = false;
  EXPECT_EQ(until_close("GARBAGE\r\n\r\n", closed).find("Server"), std::string::npos);
}

TEST_F(Answers, ContentTypeSniffedWhenTheHandlerSetsNone) {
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
    Response r = fetch_ok(get(c.target));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_LE(r.header_count("Content-Type"), 1u);
  }
  EXPECT_EQ(fetch_ok(get("/encoded")).header("Content-Encoding"), "gzip");
}

// A complete body of up to 2048 bytes gets a length; a longer one is chunked on HTTP/1.1 and
// ends with the connection on HTTP/1.0.
TEST_F(Answers, LengthOrChunkedAtTheBufferBoundary) {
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
    Client client(port());
    client.send(get("/size/" + std::to_string(c.size), c.extra, c.version));
    Response r = client.response();
    EXPECT_EQ(r.body, letters(c.size));
    EXPECT_EQ(r.header("Content-Length"),
              c.length ? std::optional<std::string>(std::to_string(c.size)) : std::nullopt);
    EXPECT_EQ(r.chunked, c.chunked);
    EXPECT_EQ(r.header("Connection"), c.connection);
    if (c.closes) {
      bool closed = false;
      EXPECT_EQ(client.rest(closed), "");
      EXPECT_TRUE(closed);
    } else {
      client.send(get("/again", "", c.version == "HTTP/1.0" ? "HTTP/1.0" : "HTTP/1.1"));
      EXPECT_EQ(client.response().status, 200);
    }
  }
}

// HEAD gets the headers GET would get and never a body byte: the next request on the same
// connection still parses.
TEST_F(Answers, HeadGetsTheHeadersOfGetAndNoBody) {
  auto without_date = [](const Response& r) {
    auto headers = r.headers;
    std::erase_if(headers, [](const auto& h) { return h.first == "Date"; });
    return headers;
  };
  for (std::string_view target : {"/size/1", "/size/100", "/size/2048", "/sniff/html", "/typed"}) {
    SCOPED_TRACE(target);
    Response got = fetch_ok(get(target));
    Client c(port());
    c.send("HEAD " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n\r\n" + get("/after"));
    Response head = c.response(true);
    EXPECT_EQ(head.status_line, got.status_line);
    EXPECT_EQ(without_date(head), without_date(got));
    EXPECT_EQ(c.response().body, "GET /after");
  }
  // Too long to know the length when the head leaves: neither a length nor chunks.
  Client c(port());
  c.send("HEAD /size/5000 HTTP/1.1\r\nHost: t\r\n\r\n" + get("/after"));
  Response head = c.response(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_FALSE(head.header("Content-Length"));
  EXPECT_FALSE(head.header("Transfer-Encoding"));
  EXPECT_EQ(c.response().body, "GET /after");
}

// A handler that promises fewer bytes than it writes must not put the surplus on the wire,
// where the client would read it as the start of the next answer.
TEST_F(Answers, DeclaredLengthIsNeverExceeded) {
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
    bool closed = false;
    std::string raw = until_close(
        get("/declared/" + std::to_string(c.declared) + "?" + std::to_string(c.written)), closed);
    size_t body = raw.find("\r\n\r\n") + 4;
    EXPECT_EQ(raw.substr(body), letters(std::min(c.declared, c.written)));
    EXPECT_NE(raw.find("Content-Length: " + std::to_string(c.declared) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(closed);
  }
  // Keeping the promise keeps the connection.
  Client client(port());
  client.send(get("/declared/5000?5000") + get("/after"));
  EXPECT_EQ(client.response().body, letters(5000));
  EXPECT_EQ(client.response().body, "GET /after");
}

TEST_F(Answers, SuperfluousStatusIsLoggedAndIgnored) {
  StderrCapture log;
  Response r = fetch_ok(get("/twice"));
  EXPECT_EQ(r.status_line, "HTTP/1.1 201 Created");
  EXPECT_EQ(r.body, "x");
  ASSERT_TRUE(log.wait_for("superfluous"));
  log.restore();
  std::string text = log.text();
  ASSERT_TRUE(text.ends_with("\n"));
  EXPECT_TRUE(is_log_line(text.substr(0, text.size() - 1))) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  EXPECT_NE(text.find("201"), std::string::npos) << text;
}

// A failure that escapes a handler drops that connection, buffered answer and all, and the
// server goes on.
TEST_F(Answers, FailureEscapingAHandlerEndsOnlyItsConnection) {
  StderrCapture log;
  bool closed = false;
  EXPECT_EQ(until_close(get("/throw"), closed), "");
  EXPECT_TRUE(closed);
  ASSERT_TRUE(log.wait_for("boom"));
  log.restore();
  std::string text = log.text();
  EXPECT_TRUE(is_log_line(text.substr(0, text.find('\n')))) << text;
  EXPECT_NE(text.find("/throw"), std::string::npos) << text;
  EXPECT_EQ(fetch_ok(get("/still-serving")).body, "GET /still-serving");
}

// ---- requests on a connection ----

class Connections : public ServerFixture {};

TEST_F(Connections, PipelinedRequestsAreAnsweredInOrder) {
  Client c(port());
  std::string requests;
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) {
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
        break;
      case 4:
        requests += "\r\n" + get("/size/3000?" + target);
        expected.push_back(letters(3000));
        break;
    }
  }
  ASSERT_TRUE(c.send(requests));
  for (size_t i = 0; i < expected.size(); ++i) {
    Response r = c.response(i % 5 == 3);
    EXPECT_EQ(r.body, expected[i]) << "answer " << i;
    // HEAD learns the length of what GET would send: "HEAD /p3" or "HEAD /p13".
    if (i % 5 == 3) {
      EXPECT_EQ(r.header("Content-Length"), std::to_string(8 + (i >= 10)));
    }
  }
  EXPECT_FALSE(c.readable(100));
}

// A body the handler leaves unread is read past, so the next request parses where it begins,
// whether the body came with its head or later, and whatever it looks like.
TEST_F(Connections, UnreadBodiesAreSkipped) {
  const std::string smuggled = get("/smuggled");
  {
    Client c(port());
    c.send("POST /one HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(smuggled.size()) +
           "\r\n\r\n" + smuggled + get("/two"));
    EXPECT_EQ(c.response().body, "POST /one");
    EXPECT_EQ(c.response().body, "GET /two");
  }
  {
    // The answer leaves before the body arrives.
    Client c(port());
    c.send("POST /one HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(smuggled.size()) +
           "\r\n\r\n");
    EXPECT_EQ(c.response().body, "POST /one");
    c.send(smuggled.substr(0, 10));
    ASSERT_TRUE(wait_until([&] { return testing_support::peer_read_everything(c.fd()); }));
    c.send(smuggled.substr(10) + get("/two"));
    EXPECT_EQ(c.response().body, "GET /two");
  }
  {
    // Chunks whose data is a request, extensions and trailers, arriving in small pieces.
    Client c(port());
    std::string body = "5;x=y\r\nhello\r\n" +
                       [&] {
                         char size[16];
                         std::snprintf(size, sizeof size, "%zx", smuggled.size());
                         return std::string(size);
                       }() +
                       "\r\n" + smuggled + "\r\n0\r\nTrailer: t\r\n\r\n";
    std::string wire =
        "PUT /one HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + body + get("/two");
    for (size_t at = 0; at < wire.size(); at += 7) {
      c.send(wire.substr(at, 7));
      if (at % 49 == 0) {
        ASSERT_TRUE(wait_until([&] { return testing_support::peer_read_everything(c.fd()); }));
      }
    }
    EXPECT_EQ(c.response().body, "PUT /one");
    EXPECT_EQ(c.response().body, "GET /two");
  }
  {
    // HTTP/1.0 with keep-alive and a body.
    Client c(port());
    c.send("POST /one HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 4\r\n\r\nGET " +
           get("/two", "", "HTTP/1.0"));
    EXPECT_EQ(c.response().body, "POST /one");
    EXPECT_EQ(c.response().body, "GET /two");
  }
}

// Up to 256 KiB left unread is read past; more closes the connection after the answer.
TEST_F(Connections, UnreadBodyPastTheDiscardLimitClosesTheConnection) {
  const std::uint64_t limit = http::kMaxDiscardedBody;
  {
    Client c(port());
    c.send("POST /at-limit HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(limit) +
           "\r\n\r\n");
    Response r = c.response();
    EXPECT_EQ(r.body, "POST /at-limit");
    EXPECT_FALSE(r.header("Connection"));
    c.send(std::string(limit, 'b') + get("/two"));
    EXPECT_EQ(c.response().body, "GET /two");
  }
  {
    Client c(port());
    c.send("POST /past-limit HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(limit + 1) +
           "\r\n\r\n");
    Response r = c.response();
    EXPECT_EQ(r.body, "POST /past-limit");
    EXPECT_EQ(r.header("Connection"), "close");
    bool closed = false;
    EXPECT_EQ(c.rest(closed), "");
    EXPECT_TRUE(closed);
  }
  {
    // Most of it has arrived: only what is still to come counts.
    Client c(port());
    c.send("POST /mostly-here HTTP/1.1\r\nHost: t\r\nContent-Length: " +
           std::to_string(limit + 100) + "\r\n\r\n" + std::string(200, 'b'));
    Response r = c.response();
    EXPECT_EQ(r.body, "POST /mostly-here");
    c.send(std::string(limit - 100, 'b') + get("/two"));
    EXPECT_EQ(c.response().body, "GET /two");
  }
  {
    // A chunked body that goes on past the limit.
    Client c(port());
    c.send("PUT /chunks HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk = "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
    for (std::uint64_t sent = 0; sent <= limit; sent += 0x1000) c.send(chunk);
    Response r = c.response();
    EXPECT_EQ(r.body, "PUT /chunks");
    EXPECT_EQ(r.header("Connection"), "close");
    bool closed = false;
    c.rest(closed);
    EXPECT_TRUE(closed);
  }
}

TEST_F(Connections, HeaderLimitWithItsSlack) {
  auto head_of_size = [](size_t total) {
    std::string start = "GET /headers HTTP/1.1\r\nHost: t\r\nX-Pad: ";
    return start + std::string(total - start.size() - 4, 'p') + "\r\n\r\n";
  };
  {
    Client c(port());
    c.send(head_of_size(http::kMaxHeadBytes));
    Response r = c.response();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with("2 ppp"));
  }
  for (std::string request : {head_of_size(http::kMaxHeadBytes + 1),
                              "GET / HTTP/1.1\r\nHost: t\r\nX: " + std::string(2 << 20, 'p')}) {
    Client c(port());
    c.send(request);
    bool closed = false;
    EXPECT_EQ(c.rest(closed), fixed_answer("431 Request Header Fields Too Large",
                                           "431 Request Header Fields Too Large"));
    EXPECT_TRUE(closed);
  }
}

TEST_F(Connections, ManyHeaderFields) {
  std::string request = "GET /headers HTTP/1.1\r\nHost: t\r\n";
  for (int i = 0; i < 3000; ++i)
    request += "X-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
  Client c(port());
  c.send(request + "\r\n" + get("/headers"));
  EXPECT_EQ(c.response().body, "3001 2999");
  EXPECT_EQ(c.response().body, "1 t");
}

TEST_F(Connections, KeepAliveUntilEitherSideAsksToClose) {
  {
    Client c(port());
    for (int i = 0; i < 20; ++i) {
      c.send(get("/n" + std::to_string(i)));
      EXPECT_EQ(c.response().body, "GET /n" + std::to_string(i));
    }
    c.send(get("/last", "Connection: keep-alive, Close\r\n"));
    Response r = c.response();
    EXPECT_EQ(r.body, "GET /last");
    EXPECT_EQ(r.header("Connection"), "close");
    bool closed = false;
    EXPECT_EQ(c.rest(closed), "");
    EXPECT_TRUE(closed);
  }
  {
    // HTTP/1.0 closes unless asked to keep the connection.
    Client c(port());
    c.send("GET /old HTTP/1.0\r\n\r\n");
    EXPECT_EQ(c.response().body, "GET /old");
    bool closed = false;
    c.rest(closed);
    EXPECT_TRUE(closed);
  }
}

// Stacks of fibers are mappings of one size; an idle connection must not hold one.
size_t fiber_stacks_mapped() {
  static const size_t stack_size = [] {
    // The guard page below a stack is a mapping of its own; the rest is the usable part.
    net::Stack s = net::allocate_stack();
    size_t size = s.usable_size();
    net::free_stack(s);
    return size;
  }();
  std::ifstream maps("/proc/self/maps");
  size_t count = 0;
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 && end - start == stack_size)
      ++count;
  }
  return count;
}

// A client that sends its request and shuts its side at once is answered and then closed:
// the end of its stream, reported with the request, must not wait for a report of its own.
TEST_F(Connections, RequestFollowedByTheClientsShutdownIsAnsweredThenClosed) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Client c(port());
    ASSERT_TRUE(c.send(get("/bye")));
    ::shutdown(c.fd(), SHUT_WR);
    bool closed = false;
    std::string rest = c.rest(closed, 2000);
    EXPECT_TRUE(rest.ends_with("GET /bye")) << printable(rest);
    EXPECT_TRUE(closed);
  }
}

TEST_F(Connections, IdleConnectionsStayOpenAndHoldNoFiber) {
  // A server of its own, and a count taken once every connection in the process has closed,
  // since every fiber in the process has a stack of the same size.
  TestServer own(stand_ins());
  fetch(own.port(), get("/warm-up"));
  ASSERT_TRUE(wait_until([] { return testing_support::open_connections() == 0; }));
  const size_t stacks_before = fiber_stacks_mapped();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<Client>(own.port()));
    idle.back()->send(get("/first"));
    EXPECT_EQ(idle.back()->response().body, "GET /first");
  }
  EXPECT_LT(fiber_stacks_mapped(), stacks_before + 10);
  // Staying open is no event to wait for: a wrong close is given time to happen.
  std::this_thread::sleep_for(300ms);
  for (auto& c : idle) {
    EXPECT_FALSE(c->readable()) << "an idle connection was closed";
    c->send(get("/second"));
  }
  for (auto& c : idle) EXPECT_EQ(c->response().body, "GET /second");
}

TEST_F(Connections, ManyConcurrentConnectionsAreAllAnswered) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<Client>(port()));
  for (size_t i = 0; i < clients.size(); ++i)
    clients[i]->send(get("/size/" + std::to_string(1000 + i * 20)));
  for (size_t i = 0; i < clients.size(); ++i) {
    Response r = clients[i]->response();
    ASSERT_EQ(r.body, letters(1000 + i * 20)) << "connection " << i;
  }
}

// Every descriptor the server opens for a connection is closed again, however the
// connection ended: by the client, by an answer that closes, or half-way through an answer.
TEST_F(Connections, NoDescriptorOutlivesItsConnection) {
  TestServer own(stand_ins());
  const int baseline = testing_support::open_descriptor_count();
  auto until_close = [&](std::string_view request, bool& closed) {
    Client c(own.port());
    c.send(request);
    return c.rest(closed);
  };
  {
    Client idle(own.port());
    idle.send(get("/x"));
    idle.response();
  }
  bool closed = false;
  until_close("GARBAGE\r\n\r\n", closed);
  until_close(get("/throw"), closed);
  until_close(get("/x", "Connection: close\r\n"), closed);
  {
    Client gone(own.port());
    gone.send(get("/size/10000000"));
    char buf[1024];
    ASSERT_GT(::recv(gone.fd(), buf, sizeof buf, 0), 0);
  }
  {
    Client silent(own.port());
    silent.send("GET /never-finished HTTP/1.1\r\n");
  }
  // Other tests' connections may still be closing: fewer is fine.
  EXPECT_TRUE(wait_until([&] { return testing_support::open_descriptor_count() <= baseline; }, 5s))
      << testing_support::open_descriptor_count() << " descriptors open, " << baseline << " before";
}

// ---- fairness on one loop ----

// Sends /long on c and waits until its handler runs; it runs until long_release is set.
bool start_long_handler(Client& c) {
  long_started = false;
  long_release = false;
  return c.send(get("/long")) && wait_until([] { return long_started.load(); }, 5s);
}

TEST(SingleLoop, HandlerThatYieldsDoesNotStallOtherConnections) {
  TestServer server(stand_ins(), 1);
  Client slow(server.port());
  ASSERT_TRUE(start_long_handler(slow));

  auto start = std::chrono::steady_clock::now();
  std::optional<Response> quick = fetch(server.port(), get("/quick"));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, "GET /quick");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(slow.readable()) << "the long handler finished too early to show anything";

  long_release = true;
  EXPECT_EQ(slow.response().body, "long done");
}

// The next request arrives while the handler runs, so its only readiness report comes when
// no one is reading; the connection must still read it once the answer is out.
TEST(SingleLoop, RequestArrivingDuringAnAnswerIsServedAfterIt) {
  TestServer server(stand_ins(), 1);
  Client c(server.port());
  ASSERT_TRUE(start_long_handler(c));
  c.send(get("/next"));
  // The bytes wait in the server's socket, so their report is due; two turns of the handler
  // later the loop has polled since and seen it while the handler was still running.
  ASSERT_TRUE(wait_until([&] {
    auto server_end = testing_support::far_end(c.fd());
    return server_end && server_end->receive_queue > 0;
  }));
  const int turns = long_turns;
  ASSERT_TRUE(wait_until([&] { return long_turns >= turns + 2; }));
  long_release = true;
  EXPECT_EQ(c.response().body, "long done");
  EXPECT_EQ(c.response().body, "GET /next") << "the second request was never read";
}

// Stopping wakes every fiber parked on a descriptor, drops idle and lingering connections,
// and returns promptly.
TEST(Shutdown, StopsWithConnectionsInEveryState) {
  auto server = std::make_unique<TestServer>(stand_ins(), 1);
  int port = server->port();
  Client idle(port);
  idle.send(get("/x"));
  EXPECT_EQ(idle.response().status, 200);
  Client mid_head(port);
  mid_head.send("GET /partial HTTP/1.1\r\nHost: t\r\n");
  Client not_reading(port);
  not_reading.send(get("/size/20000000"));
  Client lingering(port);
  lingering.send("GARBAGE\r\n\r\n");
  // Each in its state before the clock starts: the partial head read and its reader parked,
  // the long answer built and its writer parked on a full socket, the refusal sent and the
  // write side shut.
  EXPECT_TRUE(wait_until([&] { return testing_support::peer_read_everything(mid_head.fd()); }));
  EXPECT_TRUE(wait_until([&] { return testing_support::peer_blocked_writing(not_reading.fd()); }));
  EXPECT_TRUE(wait_until([&] {
    auto end = testing_support::own_end(lingering.fd());
    return end && end->state == TCP_CLOSE_WAIT;
  }));

  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (Client* c : {&idle, &mid_head, &not_reading, &lingering})
    EXPECT_TRUE(testing_support::peer_closes(c->fd(), 5000));
}

// ---- listening and accepting ----

TEST(Listener, ListenFailureNamesTheAddressAndTheSystemsReason) {
  http::Server first;
  ASSERT_EQ(first.listen("127.0.0.1:0"), "");
  std::string address = "127.0.0.1:" + std::to_string(first.port());
  http::Server second;
  EXPECT_EQ(second.listen(address), "listen tcp " + address + ": bind: Address already in use");
}

// The listening socket of this process bound to `port`.
int listening_socket_on(int port) {
  DIR* d = ::opendir("/proc/self/fd");
  int found = -1;
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    int fd = std::atoi(e->d_name);
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_storage ss{};
    socklen_t ss_len = sizeof ss;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &ss_len) != 0) continue;
    if (ss.ss_family == AF_INET && ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port) == port)
      found = fd;
  }
  if (d) ::closedir(d);
  return found;
}

// Running out of descriptors is temporary: logged, retried after a pause that doubles, and
// the waiting client is served once descriptors are free again.
TEST(Listener, TemporaryAcceptFailureIsLoggedAndRetried) {
  TestServer server(stand_ins(), 1);
  // Proves the loop is up; kept open, since a connection the server is still closing would
  // free a descriptor at the wrong moment.
  Client warm_up(server.port());
  warm_up.send(get("/warm-up"));
  ASSERT_EQ(warm_up.response().status, 200);
  StderrCapture log;

  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit normal{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &normal), 0);
  int lowest_free = ::dup(0);
  ::close(lowest_free);
  rlimit tight = normal;
  tight.rlim_cur = rlim_t(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int connected = ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  bool retried = log.wait_for("retrying in 10ms");
  ::setrlimit(RLIMIT_NOFILE, &normal);
  ASSERT_EQ(connected, 0);
  ASSERT_TRUE(retried) << log.text();

  std::string request = get("/after-the-shortage", "Connection: close\r\n");
  ASSERT_TRUE(send_all(client, request));
  std::string answer = read_until_close(client, 5000);
  ::close(client);
  log.restore();
  EXPECT_NE(answer.find("GET /after-the-shortage"), std::string::npos) << answer;

  std::string text = log.text();
  std::string first = text.substr(0, text.find('\n'));
  EXPECT_TRUE(is_log_line(first)) << text;
  EXPECT_TRUE(
      first.ends_with("http: Accept error: accept tcp 127.0.0.1:" + std::to_string(server.port()) +
                      ": accept4: Too many open files; retrying in 5ms"))
      << text;
}

// A loop that cannot get its descriptors is a failure to report, not a loop to spin.
TEST(Listener, NoDescriptorsForTheLoopIsAnError) {
  http::Server server;
  ASSERT_EQ(server.listen("127.0.0.1:0"), "");
  rlimit normal{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &normal), 0);
  // Short of descriptors only while serve() runs: the sanitizers' own checks need some too.
  auto served = std::async(std::launch::async, [&] {
    int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit tight = normal;
    tight.rlim_cur = rlim_t(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    std::string failure = server.serve(stand_ins(), 1);
    ::setrlimit(RLIMIT_NOFILE, &normal);
    return failure;
  });
  if (served.wait_for(5s) != std::future_status::ready) {
    ::setrlimit(RLIMIT_NOFILE, &normal);
    server.stop();
    FAIL() << "serving went on without a loop";
  }
  EXPECT_EQ(served.get(), "event loop: Too many open files");
}

// Any other accept failure ends serving with its description.
TEST(Listener, OtherAcceptFailureEndsServing) {
  http::Server server;
  ASSERT_EQ(server.listen("127.0.0.1:0"), "");
  int listener = listening_socket_on(server.port());
  ASSERT_GE(listener, 0);
  auto served = std::async(std::launch::async, [&] { return server.serve(stand_ins(), 2); });
  std::optional<Response> r = fetch(server.port(), get("/before"));
  ASSERT_TRUE(r);
  // A listening socket shut down for reading fails every further accept with EINVAL.
  ::shutdown(listener, SHUT_RD);
  if (served.wait_for(5s) != std::future_status::ready) {
    server.stop();
    FAIL() << "serving did not end";
  }
  EXPECT_EQ(served.get(), "accept tcp 127.0.0.1:" + std::to_string(server.port()) +
                              ": accept4: Invalid argument");
}

}  // namespace
