// A page that runs long must not hold up other visitors, even on a server with a single loop
// where both connections take turns on one thread.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/served_build.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::connect_to;
using testing_support::fetch;
using testing_support::get;
using testing_support::Response;
using testing_support::send_all;
using testing_support::ServedBuild;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

// Reads until the answer's head has arrived; what came after it stays in `received`.
bool read_head(int fd, std::string& received) {
  char buf[65536];
  while (received.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    received.append(buf, size_t(n));
  }
  return true;
}

// Whatever has arrived by now, without waiting for more.
std::string arrived(int fd) {
  std::string text;
  char buf[65536];
  for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 0) == 1;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  return text;
}

TEST(LongPage, AnotherVisitorIsAnsweredWhileItRenders) {
  // More than the answer's stream buffer first, so its head reaches us while the loop runs:
  // ten billion silent turns, a minute and more of work, then the last words.
  const std::string long_page =
      "<!DOCTYPE html>\n" + std::string(40000, 'x') + "{{range 10000000000}}{{end}}last words\n";
  ServerOptions options;
  options.one_cpu = true;
  ServedBuild build({{"Talvora.html", long_page}, {"Talvora.js", "js\n"}}, options);
  ServerProcess& server = build.server;
  ASSERT_TRUE(server.ready()) << "the server did not start on 8181";

  int page = connect_to(ServerProcess::kPort);
  ASSERT_GE(page, 0);
  ASSERT_TRUE(send_all(page, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  std::string received;
  ASSERT_TRUE(read_head(page, received)) << "the long page's answer never started";
  ASSERT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received.substr(0, 200);

  // The script must come while the page still renders: its last words not yet sent is the
  // proof, so the client may wait long on a loaded machine (the page runs for a minute and
  // more, far longer under Wine).
  std::optional<Response> script = fetch(ServerProcess::kPort, get("/Talvora.js"), false, 20s);
  ASSERT_TRUE(script) << "no answer while the long page rendered";
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, "js\n");
  received += arrived(page);
  EXPECT_EQ(received.find("last words"), std::string::npos) << "the page ended too soon to tell";
  ::close(page);
  EXPECT_TRUE(server.alive());
}

}  // namespace
