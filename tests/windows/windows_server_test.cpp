// The server in this process over Winsock: what the Linux socket suites check through the
// kernel's view of connections and raw system calls, here through the portable clients alone.
// A refusal's answer survives unread input, a client's half close still gets its answer, many
// connections and a long pipeline are all served in order, a yielding handler shares its loop,
// an oversized head is refused and closed, and no handle outlives its connection.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "net/fiber.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Client;
using testing_support::ClientSocket;
using testing_support::connect_to;
using testing_support::echo;
using testing_support::get;
using testing_support::letters;
using testing_support::read_response;
using testing_support::read_until_close;
using testing_support::Response;
using testing_support::send_all;
using testing_support::sized;
using testing_support::TestServer;

// Computes until released, giving the loop back on every turn.
std::atomic<bool> long_started{false};
std::atomic<bool> long_release{false};
void long_running(http::ResponseWriter& w, const http::Request&) {
  long_started = true;
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!long_release && std::chrono::steady_clock::now() < give_up) net::yield();
  w.write("long done");
}

const http::Router& stand_ins() {
  static const http::Router router = [] {
    http::Router r;
    r.handle("/", echo);
    r.handle("/size/", sized);
    r.handle("/long", long_running);
    return r;
  }();
  return router;
}

class WindowsServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(stand_ins()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static int port() { return server_->port(); }

  static TestServer* server_;
};

TestServer* WindowsServer::server_ = nullptr;

// The refusal is followed by a lingering close that drains what the client still sends, so
// the client reads the answer instead of a reset.
TEST_F(WindowsServer, RefusalIsDeliveredDespiteUnreadInput) {
  Client c(port());
  ASSERT_TRUE(c.send("GARBAGE\r\n\r\n" + std::string(1 << 20, 'j')));
  EXPECT_EQ(read_until_close(c.socket(), 3000),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n400 Bad Request");
  EXPECT_TRUE(testing_support::peer_closes(c.socket()));
}

// The end of the client's stream, reported with its request, must not lose the answer.
TEST_F(WindowsServer, RequestFollowedByTheClientsShutdownIsAnsweredThenClosed) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Client c(port());
    ASSERT_TRUE(c.send(get("/bye")));
    ::shutdown(SOCKET(c.socket()), SD_SEND);
    std::string rest = read_until_close(c.socket(), 2000);
    EXPECT_TRUE(rest.ends_with("GET /bye")) << testing_support::printable(rest);
  }
}

TEST_F(WindowsServer, ManyConcurrentConnectionsAreAllAnswered) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 200; ++i) clients.push_back(std::make_unique<Client>(port()));
  for (size_t i = 0; i < clients.size(); ++i)
    clients[i]->send(get("/size/" + std::to_string(1000 + i * 20)));
  for (size_t i = 0; i < clients.size(); ++i)
    ASSERT_EQ(clients[i]->response().body, letters(1000 + i * 20)) << "connection " << i;
}

TEST_F(WindowsServer, TwoMegabyteRequestLineIsRefusedAndClosed) {
  Client c(port());
  // Sent from another thread: the server answers, and stops reading, before the end arrives.
  std::thread writer(
      [&] { c.send("GET /" + std::string(2 << 20, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n"); });
  Response r = c.response();
  writer.join();
  EXPECT_EQ(r.status, 431);
  EXPECT_EQ(r.body, "431 Request Header Fields Too Large");
  EXPECT_TRUE(testing_support::peer_closes(c.socket()));
}

TEST_F(WindowsServer, TenThousandPipelinedRequestsInOneWriteAreAnsweredInOrder) {
  constexpr int kRequests = 10000;
  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += get("/" + std::to_string(i));
  Client c(port());
  std::thread writer([&] { c.send(burst); });
  // Another client is not starved meanwhile.
  std::optional<Response> other = testing_support::fetch(port(), get("/other"));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->body, "GET /other");
  int in_order = 0;
  for (int i = 0; i < kRequests; ++i) {
    std::optional<Response> r = read_response(c.socket());
    if (!r) break;
    in_order += r->body == "GET /" + std::to_string(i);
  }
  writer.join();
  EXPECT_EQ(in_order, kRequests);
}

TEST(WindowsSingleLoop, HandlerThatYieldsDoesNotStallOtherConnections) {
  TestServer server(stand_ins(), 1);
  Client slow(server.port());
  long_started = false;
  long_release = false;
  ASSERT_TRUE(slow.send(get("/long")));
  ASSERT_TRUE(testing_support::wait_until([] { return long_started.load(); }, 5s));
  std::optional<Response> quick = testing_support::fetch(server.port(), get("/quick"));
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, "GET /quick");
  long_release = true;
  EXPECT_EQ(slow.response().body, "long done");
}

// Every socket and handle the server takes for a connection is let go again, however the
// connection ended. The count is of every handle in the process, so it is taken once serving
// has settled, and fewer afterwards is fine.
TEST(WindowsHandles, NoHandleOutlivesItsConnection) {
  TestServer own(stand_ins());
  const int baseline = testing_support::open_descriptor_count();
  // Microsoft documents GetProcessHandleCount as the count of open handles; Wine answers 0.
  if (baseline == 0) GTEST_SKIP() << "the system reports no handle count (Wine)";
  for (std::string_view request :
       {std::string_view("GARBAGE\r\n\r\n"), std::string_view("GET /x HTTP/1.1\r\nHost: t\r\n"
                                                              "Connection: close\r\n\r\n")}) {
    Client c(own.port());
    c.send(request);
    read_until_close(c.socket(), 3000);
  }
  {
    Client gone(own.port());
    gone.send(get("/size/10000000"));
    char byte;
    ASSERT_EQ(::recv(SOCKET(gone.socket()), &byte, 1, 0), 1);
  }
  {
    Client silent(own.port());
    silent.send("GET /never-finished HTTP/1.1\r\n");
  }
  EXPECT_TRUE(testing_support::wait_until(
      [&] { return testing_support::open_descriptor_count() <= baseline; }, 5s))
      << testing_support::open_descriptor_count() << " handles open, " << baseline << " before";
}

}  // namespace
