// The event loop and the listener on their own, over whichever backend the build has (epoll,
// kqueue over libkqueue, or the completion port under Wine): jobs on fibers, connections
// accepted on loops sharing a listener, streams parked until their socket is ready, idle
// connections holding no fiber, the peer's end seen behind its data, descriptors reused
// after a close, lingering closes and stopping from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/cpus.h"
#include "net/fiber.h"
#include "net/listener.h"
#include "net/loop.h"
#include "net/stream.h"
#include "support/client_socket.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using testing_support::close_socket;
using testing_support::connect_to;
using testing_support::read_until_close;
using testing_support::send_all;
using testing_support::wait_until;

template <typename Body>
void spawn(net::Loop& loop, Body* body) {
  loop.spawn([](void* b) { (*static_cast<Body*>(b))(); }, body);
}

TEST(Loop, JobsRunOnPooledFibersAndYieldInterleavesThem) {
  net::Loop loop;
  ASSERT_EQ(loop.setup_error(), 0);
  std::vector<std::string> order;
  struct Job {
    std::vector<std::string>* order;
    std::string name;
    const char* stack_top = nullptr;  // names the fiber
    void operator()() {
      order->push_back(name + "1");
      net::yield();
      order->push_back(name + "2");
      stack_top = net::current_stack_bounds().highest;
    }
  } a{&order, "a"}, b{&order, "b"}, after{&order, "c"};
  spawn(loop, &a);
  spawn(loop, &b);
  loop.stop();
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
  EXPECT_NE(a.stack_top, b.stack_top) << "two jobs at once need two fibers";
  EXPECT_NE(a.stack_top, net::thread_stack_bounds().highest) << "a job ran on the thread";

  // A loop run again takes fresh fibers: the last run gave its pool back.
  net::Loop second;
  spawn(second, &after);
  second.stop();
  second.run();
  EXPECT_NE(after.stack_top, nullptr);
}

TEST(Loop, StopFromAnotherThreadEndsAWaitWithNothingToDo) {
  // Left behind, not joined, if the wake-up never comes: the test fails instead of hanging.
  struct Run {
    net::Loop loop;
    std::atomic<bool> started{false}, ended{false};
  };
  auto* run = new Run;
  std::thread([run] {
    run->started = true;
    run->loop.run();
    run->ended = true;
  }).detach();
  ASSERT_TRUE(wait_until([run] { return run->started.load(); }));
  // Nothing to do and no timeout: only the wake-up can end the wait, however late it comes.
  std::this_thread::sleep_for(20ms);
  run->loop.stop();
  ASSERT_TRUE(wait_until([run] { return run->ended.load(); }, 5s)) << "stop() never woke the loop";
  delete run;
}

// One loop on a thread of its own with a listener on 127.0.0.1, handing each connection it
// accepts to the test's `serve`, on a fiber.
class ServingLoop : public ::testing::Test {
 protected:
  // Takes the accepted stream; one it leaves in `s` is closed when it returns.
  using Serve = std::function<void(std::unique_ptr<net::Stream>& s)>;

  void start(Serve serve, int loops = 1) {
    serve_ = std::move(serve);
    ASSERT_EQ(listener_.open("127.0.0.1:0"), "");
    for (int i = 0; i < loops; ++i) {
      auto l = std::make_unique<Running>();
      Running* raw = l.get();
      ASSERT_EQ(l->loop.setup_error(), 0);
      l->acceptor = std::make_unique<net::Acceptor>(
          l->loop, listener_,
          net::AcceptEvents{
              .connection = [this, raw](net::SocketHandle s) { accepted(*raw, s); },
              .pausing = [this](const std::string& f,
                                std::chrono::milliseconds) { record_failure(f); },
              .failed = [this](const std::string& f) { record_failure(f); },
          });
      ASSERT_TRUE(l->acceptor->start());
      loops_.push_back(std::move(l));
    }
    for (auto& l : loops_) l->thread = std::thread([&loop = l->loop] { loop.run(); });
  }

  void stop_loops() {
    for (auto& l : loops_) l->loop.stop();
    for (auto& l : loops_)
      if (l->thread.joinable()) l->thread.join();
  }

  void TearDown() override {
    stop_loops();
    std::lock_guard<std::mutex> lock(mu_);
    EXPECT_EQ(failures_, std::vector<std::string>{});
  }

  int port() const { return listener_.port(); }
  int accepted_on(size_t loop) const { return loops_[loop]->accepted.load(); }

 private:
  struct Running {
    net::Loop loop;
    std::unique_ptr<net::Acceptor> acceptor;
    std::thread thread;
    std::atomic<int> accepted{0};
  };
  struct Connection {
    Connection(net::Loop& loop, net::SocketHandle s, const Serve& serve)
        : stream(std::make_unique<net::Stream>(loop, s)), serve(serve) {}
    std::unique_ptr<net::Stream> stream;
    const Serve& serve;
  };

  void accepted(Running& on, net::SocketHandle s) {
    ++on.accepted;
    on.loop.spawn(
        [](void* c) {
          std::unique_ptr<Connection> owned(static_cast<Connection*>(c));
          if (owned->stream->valid()) owned->serve(owned->stream);
        },
        new Connection(on.loop, s, serve_), [](void* c) { delete static_cast<Connection*>(c); });
  }
  void record_failure(const std::string& f) {
    std::lock_guard<std::mutex> lock(mu_);
    failures_.push_back(f);
  }

  net::Listener listener_;
  Serve serve_;
  std::vector<std::unique_ptr<Running>> loops_;
  std::mutex mu_;
  std::vector<std::string> failures_;
};

// Reads until the peer ends its stream, then answers with what it read and closes.
void echo_to_end(std::unique_ptr<net::Stream>& stream) {
  net::Stream& s = *stream;
  std::string got;
  char buf[4096];
  for (;;) {
    net::ReadResult r = s.read_some(buf);
    if (r.status != net::ReadStatus::data) break;
    got.append(buf, r.bytes);
  }
  (void)s.write(got);
  s.close_lingering();
}

// Data sent and the sending side shut at once: the reader parked on the socket gets the data,
// then the end behind it (a poller that lost the end would leave it parked for good).
TEST_F(ServingLoop, ReaderGetsTheDataThenThePeersEnd) {
  start(echo_to_end);
  for (int i = 0; i < 20; ++i) {
    net::SocketHandle c = connect_to(port());
    ASSERT_NE(c, net::kNoSocket);
    std::string sent = "request " + std::to_string(i);
    ASSERT_TRUE(send_all(c, sent));
    ASSERT_TRUE(testing_support::shut_sending(c));
    EXPECT_EQ(read_until_close(c), sent);
    close_socket(c);
  }
}

// The same descriptor numbers come back connection after connection; each must still be
// watched (a backend that left a closed descriptor's registration behind misses them).
TEST_F(ServingLoop, ConnectionsOneAfterAnotherAreEachServed) {
  start([](std::unique_ptr<net::Stream>& s) {
    char buf[64];
    net::ReadResult r = s->read_some(buf);
    if (r.status == net::ReadStatus::data) (void)s->write(std::string_view(buf, r.bytes));
  });
  for (int i = 0; i < 200; ++i) {
    net::SocketHandle c = connect_to(port());
    ASSERT_NE(c, net::kNoSocket);
    ASSERT_TRUE(send_all(c, "ping"));
    ASSERT_EQ(read_until_close(c), "ping") << "connection " << i;
    close_socket(c);
  }
}

// An answer far larger than the socket buffers parks its fiber on room to send, and goes on
// each time the client reads.
TEST_F(ServingLoop, LargeWriteWaitsForRoomAndArrivesWhole) {
  std::string body(8 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + (i * 7 + i / 251) % 26);
  start([&body](std::unique_ptr<net::Stream>& s) { (void)s->write(body); });
  net::SocketHandle c = connect_to(port());
  ASSERT_NE(c, net::kNoSocket);
  std::string got = read_until_close(c);
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
  close_socket(c);
}

// Bytes written with `more` leave in order with what follows, also where the stream holds
// them itself (macOS, and the build over kqueue), and before the stream closes.
TEST_F(ServingLoop, BytesWrittenWithMoreLeaveInOrderWithWhatFollows) {
  start([](std::unique_ptr<net::Stream>& s) {
    std::string_view pieces[] = {"two ", "pieces, "};
    if (!s->write("head, ", true) || !s->write(pieces, true) || !s->write("body; ", false)) return;
    (void)s->write("then a tail held at close", true);
  });
  net::SocketHandle c = connect_to(port());
  ASSERT_NE(c, net::kNoSocket);
  EXPECT_EQ(read_until_close(c), "head, two pieces, body; then a tail held at close");
  close_socket(c);
}

// A connection between requests holds no fiber: its job starts when bytes arrive. One still
// idle when the loop stops is dropped instead.
struct IdleConnection {
  std::unique_ptr<net::Stream> stream;
  static inline std::atomic<int> woken{0};
  static inline std::atomic<int> dropped{0};
  static inline std::atomic<int> parked{0};

  static void park(std::unique_ptr<net::Stream>& s) {
    char buf[64];
    if (s->read_some(buf).status != net::ReadStatus::data || !s->write("first")) return;
    auto* idle = new IdleConnection{std::move(s)};
    idle->stream->park_until_readable(wake, drop, idle);
    ++parked;
  }
  static void wake(void* self) {
    std::unique_ptr<IdleConnection> idle(static_cast<IdleConnection*>(self));
    ++woken;
    char buf[64];
    if (idle->stream->read_some(buf).status == net::ReadStatus::data)
      (void)idle->stream->write("second");
  }
  static void drop(void* self) {
    ++dropped;
    delete static_cast<IdleConnection*>(self);
  }
};

TEST_F(ServingLoop, IdleConnectionStartsItsJobWhenBytesArriveAndIsDroppedAtStop) {
  IdleConnection::woken = IdleConnection::dropped = IdleConnection::parked = 0;
  start(IdleConnection::park);
  net::SocketHandle woken = connect_to(port());
  net::SocketHandle left = connect_to(port());
  ASSERT_NE(woken, net::kNoSocket);
  ASSERT_NE(left, net::kNoSocket);
  char buf[16];
  for (net::SocketHandle c : {woken, left}) {
    ASSERT_TRUE(send_all(c, "1"));
    ASSERT_EQ(testing_support::receive_some(c, buf, sizeof buf), 5);
  }
  ASSERT_TRUE(wait_until([] { return IdleConnection::parked == 2; }));
  EXPECT_EQ(IdleConnection::woken, 0);
  ASSERT_TRUE(send_all(woken, "2"));
  EXPECT_EQ(read_until_close(woken), "second");
  EXPECT_EQ(IdleConnection::woken, 1);
  stop_loops();
  EXPECT_EQ(IdleConnection::dropped, 1);
  EXPECT_EQ(read_until_close(left), "") << "the connection dropped at stop is closed";
  close_socket(woken);
  close_socket(left);
}

// Loops sharing one listener each accept, and every connection is served exactly once.
TEST_F(ServingLoop, LoopsSharingTheListenerServeEveryConnectionOnce) {
  start(echo_to_end, 3);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        net::SocketHandle c = connect_to(port());
        if (c == net::kNoSocket) continue;
        if (send_all(c, "x") && testing_support::shut_sending(c) && read_until_close(c) == "x")
          ++answered;
        close_socket(c);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), 200);
  EXPECT_EQ(accepted_on(0) + accepted_on(1) + accepted_on(2), 200);
}

// A client may still be sending when its answer is complete (the rest of a pipeline, a body
// the server did not want). The closing side ends only its sending half and drains what
// comes for a while; a socket closed outright would answer those bytes with a reset.
TEST_F(ServingLoop, LingeringCloseTakesWhatTheClientSendsAfterTheAnswer) {
  start([](std::unique_ptr<net::Stream>& s) {
    char buf[16];
    if (s->read_some(buf).status != net::ReadStatus::data) return;
    (void)s->write("answer");
    s->close_lingering();
  });
  net::SocketHandle c = connect_to(port());
  ASSERT_NE(c, net::kNoSocket);
  ASSERT_TRUE(send_all(c, "q"));
  char buf[16];
  ASSERT_EQ(testing_support::receive_some(c, buf, sizeof buf), 6);
  EXPECT_EQ(std::string_view(buf, 6), "answer");
  ASSERT_EQ(testing_support::receive_some(c, buf, sizeof buf), 0) << "the answer's end";
  // The first send after a close outright draws the reset; the next ones fail.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(send_all(c, std::string(16384, 'z'))) << i;
  close_socket(c);
}

// The peer's close is seen without reading what it sent before it.
TEST_F(ServingLoop, PeerGoneSeesTheCloseBehindUnreadBytes) {
  static std::atomic<int> seen{0};
  seen = 0;
  start([](std::unique_ptr<net::Stream>& s) {
    char buf[1];
    if (s->read_some(buf).status != net::ReadStatus::data) return;
    // Yields so that the loop looks at I/O, as a page that loops without printing does.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!s->peer_gone() && std::chrono::steady_clock::now() < until) net::yield();
    if (s->peer_gone()) ++seen;
  });
  net::SocketHandle c = connect_to(port());
  ASSERT_NE(c, net::kNoSocket);
  ASSERT_TRUE(send_all(c, "a pipelined request left unread"));
  ASSERT_TRUE(testing_support::shut_sending(c));
  EXPECT_TRUE(wait_until([] { return seen.load() == 1; }));
  close_socket(c);
}

TEST(Listener, OpenFailuresNameTheAddress) {
  net::Listener malformed;
  EXPECT_EQ(malformed.open("8181"), "address 8181: missing port in address");
  net::Listener bad_port;
  EXPECT_EQ(bad_port.open(":65536"), "address :65536: invalid port");
  net::Listener unknown;
  EXPECT_EQ(unknown.open("nowhere.invalid:80"), "lookup nowhere.invalid: no such host");
  net::Listener taken_first;
  ASSERT_EQ(taken_first.open("127.0.0.1:0"), "");
  net::Listener taken;
  EXPECT_TRUE(taken.open("127.0.0.1:" + std::to_string(taken_first.port())).starts_with("bind: "));
}

TEST(Listener, EveryInterfaceAndLoopbackAreDescribedAsTheSystemHasThem) {
  net::Listener any;
  ASSERT_EQ(any.open(":0"), "");
  EXPECT_EQ(any.local_address(), "[::]:" + std::to_string(any.port()));
  net::Listener loopback;
  ASSERT_EQ(loopback.open("localhost:0"), "");
  EXPECT_EQ(loopback.local_address(), "127.0.0.1:" + std::to_string(loopback.port()));
}

TEST(Cpus, CountIsTheFirstAnswerTheSystemGaveThatMakesSense) {
  struct Case {
    long first, fallback;
    int expected;
  } cases[] = {
      {8, 4, 8},         // the affinity mask or the active CPUs
      {0, 4, 4},         // the first call failed
      {-1, 6, 6},        // or reported nonsense
      {1L << 20, 2, 2},  // more than any machine has
      {0, 0, 1},         // neither: one loop
      {-1, -1, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(net::cpu_count_from(c.first, c.fallback), c.expected)
        << c.first << ", " << c.fallback;
  EXPECT_GE(net::available_cpus(), 1);
}

}  // namespace
