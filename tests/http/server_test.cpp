// The server over real sockets, in process, for what only the kernel shows: the lingering
// close after a refusal, idle connections that hold no fiber, many connections at once,
// descriptors, a page the kernel takes in short writes, fairness between connections on one
// loop, shutdown, and listening and accepting. Exact answers are checked in memory
// (connection_test.cpp and its neighbours). The cases that look at the process through Linux's eyes
// (its mappings, /proc, resource limits, the kernel's socket counters) are built on Linux alone, in
// one block at the end.
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "net/fiber.h"
#include "net/stack.h"
#include "support/patterned_bytes.h"
#include "support/server_log.h"
#include "support/stderr_capture.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#endif

namespace {

using namespace std::chrono_literals;
using testing_support::Client;
using testing_support::ClientSocket;
using testing_support::connect_to;
using testing_support::echo;
using testing_support::fetch;
using testing_support::get;
using testing_support::letters;
using testing_support::number_after;
using testing_support::patterned_bytes;
using testing_support::printable;
using testing_support::read_response;
using testing_support::read_until_close;
using testing_support::Response;
using testing_support::send_all;
using testing_support::sized;
using testing_support::StderrCapture;
using testing_support::TestServer;
using testing_support::throwing;
using testing_support::wait_until;

// ---- stand-in handlers ----

// /patterned/N: N patterned bytes, written in pieces of changing sizes, as a page's text and
// values are: around the writer's buffers, and pieces of megabytes, more than a socket takes
// at once.
void patterned(http::ResponseWriter& w, const http::Request& r) {
  w.headers().set("Content-Type", "application/octet-stream");
  const std::string body = patterned_bytes(number_after(r.path, "/patterned/"));
  const size_t sizes[] = {700, 20000, 3, 1 << 20, 16384, 9000, 1, (6 << 20) + 5};
  for (size_t at = 0, i = 0; at < body.size(); at += sizes[i++ % std::size(sizes)])
    w.write(std::string_view(body).substr(at, sizes[i % std::size(sizes)]));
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
    r.handle("/throw", throwing);
    r.handle("/patterned/", patterned);
    r.handle("/long", long_running);
    return r;
  }();
  return router;
}

// ---- client helpers ----

std::string fixed_answer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

class ServerFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(stand_ins()); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static int port() { return server_->port(); }

  static TestServer* server_;
};

TestServer* ServerFixture::server_ = nullptr;

// ---- the lingering close after a refusal ----

class LingeringClose : public ServerFixture {};

// The answer is followed by a shutdown of our sending side and a drain of what the client
// still sends, so the client reads the answer instead of a reset.
TEST_F(LingeringClose, DeliversTheAnswerDespiteUnreadInput) {
  Client c(port());
  std::string junk(1 << 20, 'j');
  ASSERT_TRUE(c.send("GARBAGE\r\n\r\n" + junk));
  bool closed = false;
  EXPECT_EQ(c.rest(closed), fixed_answer("400 Bad Request", "400 Bad Request"));
  EXPECT_TRUE(closed);
}

// The drain is short: a client that goes on sending after the answer is cut off.
TEST_F(LingeringClose, EndsAfterAShortWhile) {
  Client c(port());
  ASSERT_TRUE(c.send("GARBAGE\r\n\r\n"));
  auto start = std::chrono::steady_clock::now();
  bool cut_off = false;
  while (!cut_off && std::chrono::steady_clock::now() - start < 5s) {
    cut_off = !send_all(c.socket(), "junk");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(cut_off);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// ---- connections ----

class Connections : public ServerFixture {};

// A client that sends its request and shuts its side at once is answered and then closed:
// the end of its stream, reported with the request, must not wait for a report of its own.
TEST_F(Connections, RequestFollowedByTheClientsShutdownIsAnsweredThenClosed) {
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Client c(port());
    ASSERT_TRUE(c.send(get("/bye")));
    testing_support::shut_sending(c.socket());
    bool closed = false;
    std::string rest = c.rest(closed, 2000);
    EXPECT_TRUE(rest.ends_with("GET /bye")) << printable(rest);
    EXPECT_TRUE(closed);
  }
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
    ASSERT_GT(testing_support::receive_some(gone.socket(), buf, sizeof buf), 0);
  }
  {
    Client silent(own.port());
    silent.send("GET /never-finished HTTP/1.1\r\n");
  }
  // Other tests' connections may still be closing: fewer is fine.
  EXPECT_TRUE(wait_until([&] { return testing_support::open_descriptor_count() <= baseline; }, 5s))
      << testing_support::open_descriptor_count() << " descriptors open, " << baseline << " before";
}

// A write of megabytes is more than the system takes at once from a socket whose reader takes a
// little at a time: it takes part, and the rest must go on from where it stopped, or the page
// arrives with some of its bytes again.
TEST_F(Connections, PageWrittenInShortWritesArrivesIntact) {
  const size_t size = 12u << 20;
  ClientSocket fd = connect_to(port());
  ASSERT_NE(fd, net::kNoSocket);
  ASSERT_TRUE(send_all(fd, get("/patterned/" + std::to_string(size), "Connection: close\r\n")));
  std::string received;
  char buf[512];
  for (long n; (n = testing_support::receive_some(fd, buf, sizeof buf)) > 0;)
    received.append(buf, size_t(n));
  testing_support::close_socket(fd);
  std::string_view rest = received;
  std::optional<Response> r = testing_support::parse_response(rest);
  ASSERT_TRUE(r) << printable(received.substr(0, 300));
  EXPECT_TRUE(r->chunked);
  const std::string expected = patterned_bytes(size);
  ASSERT_EQ(r->body.size(), expected.size());
  size_t first_wrong = 0;
  while (first_wrong < expected.size() && r->body[first_wrong] == expected[first_wrong])
    ++first_wrong;
  EXPECT_EQ(first_wrong, expected.size()) << "the page differs from byte " << first_wrong << " on";
  EXPECT_EQ(rest, "");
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

// ---- listening and accepting ----

TEST(Listener, ListenFailureNamesTheAddressAndTheSystemsReason) {
  http::Server first;
  ASSERT_EQ(first.listen("127.0.0.1:0"), "");
  std::string address = "127.0.0.1:" + std::to_string(first.port());
  http::Server second;
  EXPECT_EQ(second.listen(address), "listen tcp " + address + ": bind: Address already in use");
}

#ifndef _WIN32
// ---- through Linux's eyes ----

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
    auto server_end = testing_support::far_end(c.socket());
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
  EXPECT_TRUE(wait_until([&] { return testing_support::peer_read_everything(mid_head.socket()); }));
  EXPECT_TRUE(
      wait_until([&] { return testing_support::peer_blocked_writing(not_reading.socket()); }));
  EXPECT_TRUE(wait_until([&] {
    auto end = testing_support::own_end(lingering.socket());
    return end && end->state == TCP_CLOSE_WAIT;
  }));

  auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (Client* c : {&idle, &mid_head, &not_reading, &lingering})
    EXPECT_TRUE(testing_support::peer_closes(c->socket(), 5000));
}

// A lingering close leaves a record to end the connection when its second is up. A client that
// closes sooner ends it at once, and its descriptor number goes to the next connection; the old
// record must leave that one alone, or a second lingering close would end early and its
// client could lose its unread answer to a reset.
TEST(SingleLoop, OldLingerRecordLeavesANewerConnectionOnTheSameDescriptorAlone) {
  TestServer server(stand_ins(), 1);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  Client first(server.port());
  ASSERT_TRUE(first.send("GARBAGE\r\n\r\n"));
  EXPECT_EQ(read_until_close(first.socket(), 3000),
            fixed_answer("400 Bad Request", "400 Bad Request"));
  const testing_support::ConnectionPorts first_ports = testing_support::ports_of(first.socket());
  const int reused = testing_support::far_end_descriptor(first_ports);
  ASSERT_GE(reused, 0);
  // Our socket for the second connection is made now, so the number the server frees is left
  // for the server's next accept.
  int second = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(testing_support::shut_sending(first.socket()));
  ASSERT_TRUE(wait_until([&] { return testing_support::far_end_descriptor(first_ports) < 0; }, 3s));
  // The first record is due well before the second's: a wrong close would come that soon.
  std::this_thread::sleep_for(500ms);

  ASSERT_EQ(::connect(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(send_all(second, "GARBAGE\r\n\r\n"));
  EXPECT_EQ(read_until_close(second, 3000), fixed_answer("400 Bad Request", "400 Bad Request"));
  const testing_support::ConnectionPorts second_ports = testing_support::ports_of(second);
  ASSERT_EQ(testing_support::far_end_descriptor(second_ports), reused)
      << "the second connection did not get the first one's descriptor number";
  ASSERT_TRUE(
      wait_until([&] { return testing_support::far_end_descriptor(second_ports) < 0; }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 1s)
      << "the second connection was closed before its second was up";
  testing_support::close_socket(second);
}

// ---- listening and accepting, short of descriptors ----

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

  const std::vector<std::string> lines = testing_support::dated_messages(log.text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(server.port()) +
                          ": accept4: Too many open files; retrying in 5ms")
      << log.text();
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

#endif  // _WIN32

}  // namespace
