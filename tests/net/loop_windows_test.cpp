// The completion port loop and its streams, over real loopback connections: fibers parked on
// overlapped receives, sends and TransmitFile resume with what completed, an idle connection
// holds only a zero-byte receive, and stopping cancels whatever is still in flight.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "net/fiber.h"
#include "net/loop.h"
#include "net/stream.h"
#include "net/system_fiber_windows.h"

namespace {

// Winsock for the test's own client sockets.
class WindowsLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { ::WSACleanup(); }
};

// Both ends of a loopback connection; the client end blocks, the server end goes to a loop.
struct Connection {
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  ~Connection() {
    if (client != INVALID_SOCKET) ::closesocket(client);
  }
};

Connection connect_pair() {
  Connection c;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(listener);
    return c;
  }
  c.client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(c.client, reinterpret_cast<sockaddr*>(&addr), len) == 0)
    c.server = ::accept(listener, nullptr, nullptr);
  ::closesocket(listener);
  return c;
}

// Everything the peer sends until it closes.
std::string read_to_end(SOCKET s) {
  std::string got;
  char buf[65536];
  for (int n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  return got;
}

bool send_all(SOCKET s, std::string_view bytes) {
  while (!bytes.empty()) {
    int n = ::send(s, bytes.data(), int(bytes.size()), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7 + i / 251) % 26);
  return s;
}

// A loop on a thread of its own, stopped and joined at the end of the test.
struct RunningLoop {
  net::Loop loop;
  std::thread thread;
  void start() {
    thread = std::thread([this] { loop.run(); });
  }
  // The jobs' objects may go only after this: a job can still run after its peer has all.
  void finish() {
    loop.stop();
    if (thread.joinable()) thread.join();
  }
  ~RunningLoop() { finish(); }
};

template <typename Body>
void spawn(net::Loop& loop, Body* body) {
  loop.spawn([](void* b) { (*static_cast<Body*>(b))(); }, body);
}

TEST_F(WindowsLoop, JobsRunOnFibersAndYieldInterleavesThem) {
  net::Loop loop;
  ASSERT_EQ(loop.setup_error(), 0);
  std::vector<std::string> order;
  struct Job {
    net::Loop* loop;
    std::vector<std::string>* order;
    std::string name;
    void operator()() {
      order->push_back(name + "1");
      net::yield();
      order->push_back(name + "2");
    }
  } a{&loop, &order, "a"}, b{&loop, &order, "b"};
  spawn(loop, &a);
  spawn(loop, &b);
  loop.stop();
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
}

// Touches `depth` frames of a kilobyte each.
size_t recurse(size_t depth) {
  volatile char frame[1024];
  frame[0] = char(depth);
  return depth == 0 ? frame[0] : recurse(depth - 1) + frame[0];
}

// Shallow jobs share a pooled fiber; a job that went deep leaves no committed stack behind for
// the next one, since Windows keeps a stack's pages committed until its fiber goes. Wine
// commits a fiber's whole stack at once, so there only the sharing can fail.
TEST_F(WindowsLoop, FibersArePooledUnlessTheirStackGrewDeep) {
  struct Job {
    size_t depth;
    size_t committed = 0;
    const char* stack_top = nullptr;  // names the fiber
    void operator()() {
      if (depth) recurse(depth);
      committed = net::committed_stack_bytes();
      stack_top = net::current_stack_bounds().highest;
    }
  } first{0}, second{0}, deep{32 * 1024}, after{0};
  net::Loop loop;
  for (Job* j : {&first, &second, &deep, &after}) spawn(loop, j);
  loop.stop();
  loop.run();
  EXPECT_EQ(first.stack_top, second.stack_top);
  EXPECT_GE(deep.committed, size_t(32) << 20);
  EXPECT_LE(after.committed, first.committed);
}

// The server end echoes what it reads until the client ends, including a body large enough
// that both the receives and the sends have to wait for completions.
TEST_F(WindowsLoop, StreamEchoesThroughOverlappedReceivesAndSends) {
  Connection c = connect_pair();
  ASSERT_NE(c.server, INVALID_SOCKET);
  const std::string body = pattern(8 << 20);
  RunningLoop r;
  ASSERT_EQ(r.loop.setup_error(), 0);
  struct Echo {
    net::Loop* loop;
    SOCKET socket;
    std::atomic<bool> clean_end{false};
    void operator()() {
      net::Stream s(*loop, socket);
      std::vector<char> buf(100000);
      for (;;) {
        net::ReadResult got = s.read_some(buf);
        if (got.status == net::ReadStatus::end) break;
        if (got.status != net::ReadStatus::data) return;
        if (!s.write(std::string_view(buf.data(), got.bytes))) return;
      }
      clean_end = true;
    }
  } echo{&r.loop, c.server};
  spawn(r.loop, &echo);
  r.start();
  std::thread writer([&] {
    EXPECT_TRUE(send_all(c.client, body));
    ::shutdown(c.client, SD_SEND);
  });
  std::string got = read_to_end(c.client);
  writer.join();
  r.finish();
  EXPECT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
  EXPECT_TRUE(echo.clean_end.load());
}

// Pieces leave in order, more of them than one gather call takes.
TEST_F(WindowsLoop, WriteSendsEveryPieceInOrder) {
  Connection c = connect_pair();
  ASSERT_NE(c.server, INVALID_SOCKET);
  std::vector<std::string> texts;
  std::vector<std::string_view> pieces;
  std::string expected;
  for (int i = 0; i < 40; ++i) texts.push_back(std::to_string(i) + pattern(size_t(i) * 997) + "|");
  for (const std::string& t : texts) {
    pieces.push_back(t);
    expected += t;
  }
  net::Loop loop;
  struct Send {
    net::Loop* loop;
    SOCKET socket;
    std::span<const std::string_view> pieces;
    bool ok = false;
    void operator()() {
      net::Stream s(*loop, socket);
      ok = s.write(pieces);
    }
  } send{&loop, c.server, pieces};
  spawn(loop, &send);
  std::thread run([&] { loop.run(); });
  std::string got = read_to_end(c.client);
  loop.stop();
  run.join();
  EXPECT_TRUE(send.ok);
  EXPECT_TRUE(got == expected);
}

// A temporary file for TransmitFile, removed at the end.
struct TempFile {
  std::string path;
  HANDLE handle = INVALID_HANDLE_VALUE;
  explicit TempFile(const std::string& bytes) {
    char dir[MAX_PATH];
    char name[MAX_PATH];
    ::GetTempPathA(MAX_PATH, dir);
    ::GetTempFileNameA(dir, "tlv", 0, name);
    path = name;
    handle = ::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    DWORD written = 0;
    ::WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  }
  ~TempFile() {
    ::CloseHandle(handle);
    ::DeleteFileA(path.c_str());
  }
};

// Byte ranges of a file leave exactly; a range reaching past the end reports the file ended.
TEST_F(WindowsLoop, SendFileSendsTheRangeOrReportsTheFileShort) {
  const std::string content = pattern(3 << 20);
  TempFile file(content);
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
  struct Case {
    std::uint64_t offset, length;
    net::SendStatus status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, content.size(), net::SendStatus::ok, content},
      {12345, 1000000, net::SendStatus::ok, content.substr(12345, 1000000)},
      {content.size() - 10, 10, net::SendStatus::ok, content.substr(content.size() - 10)},
      {content.size() - 10, 20, net::SendStatus::file_ended, content.substr(content.size() - 10)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.offset) + "+" + std::to_string(k.length));
    Connection c = connect_pair();
    ASSERT_NE(c.server, INVALID_SOCKET);
    net::Loop loop;
    struct Send {
      net::Loop* loop;
      SOCKET socket;
      HANDLE file;
      const Case* k;
      net::SendStatus status = net::SendStatus::peer_failed;
      void operator()() {
        net::Stream s(*loop, socket);
        status = s.send_file(file, k->offset, k->length);
      }
    } send{&loop, c.server, file.handle, &k};
    spawn(loop, &send);
    std::thread run([&] { loop.run(); });
    std::string got = read_to_end(c.client);
    loop.stop();
    run.join();
    EXPECT_EQ(send.status, k.status);
    EXPECT_EQ(got.size(), k.expected.size());
    EXPECT_TRUE(got == k.expected);
  }
}

// A head written with `more` waits for what follows and leaves in front of it, whatever that
// is: a file range (in TransmitFile's head buffer), another write, or the close.
TEST_F(WindowsLoop, HeadWrittenWithMoreLeavesInFrontOfWhatFollows) {
  const std::string content = pattern(200000);
  TempFile file(content);
  ASSERT_NE(file.handle, INVALID_HANDLE_VALUE);
  enum class Then { file, short_file, write, close };
  struct Case {
    const char* name;
    Then then;
    std::string expected;
    bool ok;
  };
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  const std::vector<Case> cases = {
      {"file", Then::file, head + content.substr(100, 150000), true},
      {"short file", Then::short_file, head + content.substr(content.size() - 5), false},
      {"write", Then::write, head + "body", true},
      {"close", Then::close, head, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c = connect_pair();
    ASSERT_NE(c.server, INVALID_SOCKET);
    net::Loop loop;
    struct Send {
      net::Loop* loop;
      SOCKET socket;
      HANDLE file;
      const Case* k;
      const std::string* head;
      std::uint64_t size;
      bool ok = false;
      void operator()() {
        net::Stream s(*loop, socket);
        ok = s.write(*head, true);
        if (k->then == Then::file) ok = ok && s.send_file(file, 100, 150000) == net::SendStatus::ok;
        if (k->then == Then::short_file)
          ok = ok && s.send_file(file, size - 5, 10) == net::SendStatus::ok;
        if (k->then == Then::write) ok = ok && s.write("body");
      }
    } send{&loop, c.server, file.handle, &k, &head, content.size()};
    spawn(loop, &send);
    std::thread run([&] { loop.run(); });
    std::string got = read_to_end(c.client);
    loop.stop();
    run.join();
    EXPECT_EQ(send.ok, k.ok);
    EXPECT_EQ(got.size(), k.expected.size());
    EXPECT_TRUE(got == k.expected);
  }
}

// An idle connection's job starts only once bytes arrive; the last answer, closed lingering,
// reaches the client before its end, though the client's own bytes are still unread.
TEST_F(WindowsLoop, IdleConnectionWakesOnInputAndLingeringCloseDeliversTheAnswer) {
  Connection c = connect_pair();
  ASSERT_NE(c.server, INVALID_SOCKET);
  RunningLoop r;
  struct Idle {
    net::Loop* loop;
    SOCKET socket;
    std::unique_ptr<net::Stream> stream = nullptr;
    std::atomic<int> woken{0};
    void operator()() {
      stream = std::make_unique<net::Stream>(*loop, socket);
      stream->park_until_readable([](void* self) { static_cast<Idle*>(self)->wake(); }, nullptr,
                                  this);
    }
    void wake() {
      ++woken;
      char buf[4];
      net::ReadResult got = stream->read_some(buf);
      std::string answer =
          got.status == net::ReadStatus::data ? "got " + std::string(buf, got.bytes) : "nothing";
      if (stream->write(answer)) stream->close_lingering();
    }
  } idle{&r.loop, c.server};
  spawn(r.loop, &idle);
  r.start();
  EXPECT_EQ(idle.woken.load(), 0);
  ASSERT_TRUE(send_all(c.client, "ping and more the server never reads"));
  EXPECT_EQ(read_to_end(c.client), "got ping");
  r.finish();
  EXPECT_EQ(idle.woken.load(), 1);
}

// Stopping cancels a receive in flight: the parked fiber sees a failure and the loop returns;
// a connection left idle is handed to its drop instead of its job.
TEST_F(WindowsLoop, StopCancelsReceivesInFlightAndDropsIdleConnections) {
  Connection busy = connect_pair();
  Connection idle = connect_pair();
  ASSERT_NE(busy.server, INVALID_SOCKET);
  ASSERT_NE(idle.server, INVALID_SOCKET);
  RunningLoop r;
  struct Reader {
    net::Loop* loop;
    SOCKET socket;
    std::atomic<bool> parked{false};
    net::ReadStatus status = net::ReadStatus::data;
    void operator()() {
      net::Stream s(*loop, socket);
      char buf[16];
      parked = true;
      status = s.read_some(buf).status;
    }
  } reader{&r.loop, busy.server};
  struct Parked {
    net::Loop* loop;
    SOCKET socket;
    std::unique_ptr<net::Stream> stream = nullptr;
    std::atomic<bool> dropped{false};
    bool woken = false;
    void operator()() {
      stream = std::make_unique<net::Stream>(*loop, socket);
      stream->park_until_readable([](void* self) { static_cast<Parked*>(self)->woken = true; },
                                  [](void* self) { static_cast<Parked*>(self)->dropped = true; },
                                  this);
    }
  } parked{&r.loop, idle.server};
  spawn(r.loop, &reader);
  spawn(r.loop, &parked);
  r.start();
  r.finish();
  EXPECT_TRUE(reader.parked.load());
  EXPECT_EQ(reader.status, net::ReadStatus::failed);
  EXPECT_TRUE(parked.dropped.load());
  EXPECT_FALSE(parked.woken);
}

}  // namespace
