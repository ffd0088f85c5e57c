// Listening on Windows: the dual-stack socket, the answer for a port already taken, and
// accepting on several loops that share one listening socket, whose completions all reach
// the port of one of them and must be passed on, also while the loops stop.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/listener.h"
#include "net/stream.h"

namespace {

class WindowsListener : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { ::WSACleanup(); }
};

// What a client connecting over IPv4 reads before the server closes, or "refused".
std::string fetch(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u_short(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    got = "refused";
  } else {
    char buf[256];
    for (int n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  }
  ::closesocket(s);
  return got;
}

// A connection that names the loop which accepted it, then closes.
struct Greeting {
  Greeting(net::Loop& loop, net::SocketHandle s, std::string text)
      : stream(loop, s), text(std::move(text)) {}
  static void run(void* self) {
    std::unique_ptr<Greeting> g(static_cast<Greeting*>(self));
    if (g->stream.write(g->text)) g->stream.close_lingering();
  }
  net::Stream stream;
  std::string text;
};

struct AcceptingLoop {
  net::Loop loop;
  std::unique_ptr<net::Acceptor> acceptor;
  std::vector<std::string> failures;
};

TEST_F(WindowsListener, LoopsSharingTheListenerAllAcceptAndStopCleanly) {
  net::Listener listener;
  ASSERT_EQ(listener.open(":0"), "");
  EXPECT_EQ(listener.local_address(), "[::]:" + std::to_string(listener.port()));
  std::vector<std::unique_ptr<AcceptingLoop>> loops;
  for (int i = 0; i < 3; ++i) {
    auto l = std::make_unique<AcceptingLoop>();
    AcceptingLoop* raw = l.get();
    std::string name = "loop " + std::to_string(i);
    l->acceptor = std::make_unique<net::Acceptor>(
        l->loop, listener,
        net::AcceptEvents{
            .connection =
                [raw, name](net::SocketHandle s) {
                  raw->loop.spawn(Greeting::run, new Greeting(raw->loop, s, name));
                },
            .pausing = [raw](const std::string& f,
                             std::chrono::milliseconds) { raw->failures.push_back(f); },
            .failed = [raw](const std::string& f) { raw->failures.push_back(f); },
        });
    ASSERT_TRUE(l->acceptor->start());
    loops.push_back(std::move(l));
  }
  std::vector<std::thread> threads;
  for (auto& l : loops) threads.emplace_back([&l] { l->loop.run(); });
  // Far more connections than all loops keep accepts in flight, from several clients at once,
  // so each loop renews its own while completions for the others pass through it.
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::string got = fetch(listener.port());
        if (got == "loop 0" || got == "loop 1" || got == "loop 2") ++answered;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), 200);
  for (auto& l : loops) l->loop.stop();
  for (std::thread& t : threads) t.join();
  for (auto& l : loops) EXPECT_EQ(l->failures, std::vector<std::string>{});
}

// Windows' text for the taken port, whichever the system's message table has it.
TEST_F(WindowsListener, PortTakenIsRefusedWithWindowsText) {
  net::Listener first;
  ASSERT_EQ(first.open("127.0.0.1:0"), "");
  net::Listener second;
  EXPECT_EQ(second.open("127.0.0.1:" + std::to_string(first.port())),
            "bind: Only one usage of each socket address (protocol/network address/port) is "
            "normally permitted.");
  net::Listener malformed;
  EXPECT_EQ(malformed.open("8181"), "address 8181: missing port in address");
}

}  // namespace
