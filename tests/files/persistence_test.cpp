// Whether a connection carries the next request: a HEAD answer of a file declares the length a
// GET would get and sends nothing, which completes it; "close" ends the connection whatever
// else the Connection field lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "files/file_responder.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/test_support.h"

namespace {

using testing_support::connect_to;
using testing_support::peer_closes;
using testing_support::read_response;
using testing_support::Response;
using testing_support::send_all;
using testing_support::TempDir;
using testing_support::TestServer;

// The folder, router and server are static, so gtest sets them up once and both tests share them.
// Each case opens a connection of its own, so bytes left unread on one socket can't reach the next
// case.
class Persistence : public ::testing::Test {
 protected:
  // The handler captures nothing and reads dir_ when a request arrives, so dir_ has to be set
  // before the server starts and stay alive while it runs.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    dir_->write("letters.txt", "abcdefghijklmnopqrstuvwxyz");
    router_ = new http::Router();
    router_->handle("/", [](http::ResponseWriter& w, const http::Request& r) {
      files::serve_file(w, r, (dir_->path() / "letters.txt").string());
    });
    server_ = new TestServer(*router_);
  }

  // Reverse of the set-up: the server goes first because it was given the router, whose handler
  // still reads dir_.
  static void TearDownTestSuite() {
    delete server_;
    delete router_;
    delete dir_;
  }

  static inline TempDir* dir_ = nullptr;
  static inline http::Router* router_ = nullptr;
  static inline TestServer* server_ = nullptr;
};

struct HeadCase {
  const char* name;
  const char* version;
  // Pasted into the request as it stands, so a field line brings its own CRLF and an empty string
  // adds no line.
  const char* connection;  // field line, or empty
  const char* range;       // field line, or empty
  int status;
  // Searched for as a substring, because a multipart body also holds a boundary that can't be
  // known beforehand. In the 26 letters, bytes 2-4 are "cde" and bytes 5-6 are "fg".
  const char* get_body_holds;  // what the GET answer after the HEAD carries
};

TEST_F(Persistence, HeadOfAFileKeepsTheConnection) {
  const HeadCase cases[] = {
      {"whole file", "HTTP/1.1", "", "", 200, "abcdefghijklmnopqrstuvwxyz"},
      {"one range", "HTTP/1.1", "", "Range: bytes=2-4\r\n", 206, "cde"},
      {"several ranges", "HTTP/1.1", "", "Range: bytes=0-0,5-6\r\n", 206,
       "bytes 5-6/26\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfg\r\n"},
      {"1.0 whole file", "HTTP/1.0", "Connection: keep-alive\r\n", "", 200,
       "abcdefghijklmnopqrstuvwxyz"},
      {"1.0 one range", "HTTP/1.0", "Connection: keep-alive\r\n", "Range: bytes=2-4\r\n", 206,
       "cde"},
      {"1.0 several ranges", "HTTP/1.0", "Connection: keep-alive\r\n", "Range: bytes=0-0,5-6\r\n",
       206, "bytes 5-6/26\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfg\r\n"},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = [&](std::string_view method) {
      return std::string(method) + " /x " + c.version + "\r\nHost: t\r\n" + c.connection + c.range +
             "\r\n";
    };
    int fd = connect_to(server_->port());
    ASSERT_GE(fd, 0);
    // Pipelined: the GET is already waiting when the HEAD is answered.
    ASSERT_TRUE(send_all(fd, request("HEAD") + request("GET")));

    // Any body byte sent after the HEAD's header would stand in front of the GET's status line and
    // spoil the second read below.
    std::optional<Response> head = read_response(fd, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, c.status);
    EXPECT_FALSE(head->header("Content-Length").value_or("").empty());
    EXPECT_NE(head->header("Connection"), "close");
    // HTTP/1.0 closes by default, so staying open has to be announced; in 1.1 silence already
    // means it.
    if (std::string_view(c.version) == "HTTP/1.0") {
      EXPECT_EQ(head->header("Connection"), "keep-alive");
    }

    std::optional<Response> get = read_response(fd);
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, c.status);
    // For several ranges this also needs both answers to count the same multipart framing, not
    // just the same file bytes.
    EXPECT_EQ(get->header("Content-Length"), head->header("Content-Length"));
    EXPECT_NE(get->body.find(c.get_body_holds), std::string::npos) << get->body;
    ::close(fd);
  }
}

TEST_F(Persistence, CloseBeatsKeepAlive) {
  const char* fields[] = {"keep-alive, close", "close, keep-alive", "Keep-Alive,CLOSE"};
  for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
    for (const char* field : fields) {
      SCOPED_TRACE(std::string(version) + " " + field);
      int fd = connect_to(server_->port());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(send_all(fd, std::string("GET /x ") + version +
                                   "\r\nHost: t\r\nConnection: " + field + "\r\n\r\n"));
      std::optional<Response> r = read_response(fd);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
      EXPECT_NE(r->header("Connection"), "keep-alive");
      // The header alone proves little: the socket itself must be closed.
      EXPECT_TRUE(peer_closes(fd));
      ::close(fd);
    }
  }
}

}  // namespace
