// Faults around a running server: descriptor exhaustion, files that change under an answer,
// peers that vanish or crawl, and thousands of silent connections. After each, the server
// still answers and holds no descriptor it did not hold before. The faults set up with a forked
// server, resource limits, /proc or the kernel's socket counters are built on Linux alone, in
// one block at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "files/file_responder.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "http/server.h"
#include "support/own_connections.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

namespace {

using namespace std::chrono_literals;
using testing_support::ClientSocket;
using testing_support::connect_to;
using testing_support::fetch;
using testing_support::get;
using testing_support::open_descriptor_count;
using testing_support::peer_closes;
using testing_support::read_response;
using testing_support::send_all;
using testing_support::TempDir;
using testing_support::TestServer;
using testing_support::wait_until;

// The folder the stand-in file handler serves; set once per suite before any server starts.
std::filesystem::path served_root;

void serve_from_root(http::ResponseWriter& w, const http::Request& r) {
  constexpr std::string_view kPrefix = "/files/";
  // Forward slashes: the files layer takes a backslash on Windows for a name, never a separator.
  files::serve_file(w, r,
                    (served_root / std::string(r.path.substr(kPrefix.size()))).generic_string());
}

void answer_ok(http::ResponseWriter& w, const http::Request&) {
  w.write("ok\n");
}

http::Router& fault_routes() {
  static http::Router* routes = [] {
    auto* r = new http::Router;
    r->handle("/", answer_ok);
    r->handle("/files/", serve_from_root);
    return r;
  }();
  return *routes;
}

bool answers_ok(int port) {
  auto r = fetch(port, get("/"));
  return r && r->status == 200 && r->body == "ok\n";
}

// Waits for a count to come back, as lingering closes take up to a second.
template <typename Count>
int settled(Count count, int expected) {
  wait_until([&] { return count() == expected; });
  return count();
}

// A connection that has read the head of a file answer and is now in its body.
struct BodyInProgress {
  BodyInProgress() = default;
  BodyInProgress(const BodyInProgress&) = delete;
  BodyInProgress& operator=(const BodyInProgress&) = delete;
  ~BodyInProgress() { close(); }
  void close() {
    if (fd != net::kNoSocket) testing_support::close_socket(fd);
    fd = net::kNoSocket;
  }
  // Closing with unread data and a zero linger sends RST instead of FIN.
  void reset() {
    if (fd != net::kNoSocket) testing_support::close_with_reset(fd);
    fd = net::kNoSocket;
  }
  ClientSocket fd = net::kNoSocket;
  std::uint64_t content_length = 0;
  std::string body;     // what has arrived so far
  bool closed = false;  // the server has ended the connection
};

void start_download(BodyInProgress& d, int port, std::string_view path, size_t receive_buffer = 0) {
  d.fd = testing_support::connect_with_receive_buffer(port, int(receive_buffer));
  if (d.fd == net::kNoSocket) return;
  send_all(d.fd, get(path));
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && testing_support::receive_some(d.fd, &c, 1) == 1) head += c;
  constexpr std::string_view kLength = "\r\nContent-Length: ";
  size_t at = head.find(kLength);
  if (at != std::string::npos) d.content_length = std::stoull(head.substr(at + kLength.size()));
}

void read_some(BodyInProgress& d, size_t at_least) {
  char buf[65536];
  while (d.body.size() < at_least) {
    const long n = testing_support::receive_some(d.fd, buf, sizeof buf);
    if (n <= 0) {
      d.closed = n == 0;
      return;
    }
    d.body.append(buf, size_t(n));
  }
}

// The rest of the body, or what arrives before the server closes.
void read_rest(BodyInProgress& d) {
  read_some(d, d.content_length);
}

// Everything up to the server's close; false when it stalls instead (nothing for the receive
// timeout of 5 s) or resets.
bool read_to_close(BodyInProgress& d) {
  read_some(d, std::numeric_limits<size_t>::max());
  return d.closed;
}

class Faults : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    served_root = folder_->path();
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static TempDir* folder_;
};

TempDir* Faults::folder_ = nullptr;

// The in-process server, for the faults that need no limit of their own.
class FileFaults : public Faults {
 protected:
  static void SetUpTestSuite() {
    Faults::SetUpTestSuite();
    server_ = new TestServer(fault_routes());
    answers_ok(server_->port());
    wait_until(testing_support::own_connections_closed);
    descriptors_ = open_descriptor_count();
  }
  static void TearDownTestSuite() {
    delete server_;
    Faults::TearDownTestSuite();
  }
  void TearDown() override {
    EXPECT_EQ(settled(open_descriptor_count, descriptors_), descriptors_) << "a descriptor leaked";
    EXPECT_TRUE(answers_ok(server_->port())) << "the server stopped answering";
  }
  static int port() { return server_->port(); }

  // Large enough that the answer is still being sent when the file is changed.
  static std::string big_contents(char fill) { return std::string(32 << 20, fill); }

  static TestServer* server_;
  static int descriptors_;
};

TestServer* FileFaults::server_ = nullptr;
int FileFaults::descriptors_ = 0;

TEST_F(FileFaults, DeletedWhileSendingStillSendsTheWholeFile) {
  const std::string contents = big_contents('a');
  auto path = folder_->write("deleted.bin", contents);
  BodyInProgress d;
  start_download(d, port(), "/files/deleted.bin");
  ASSERT_EQ(d.content_length, contents.size());
  read_some(d, 1 << 20);
  std::filesystem::remove(path);
  read_rest(d);
  d.close();
  EXPECT_EQ(d.body.size(), contents.size());
  EXPECT_TRUE(d.body == contents);
}

TEST_F(FileFaults, ReplacedWhileSendingStillSendsTheOldFile) {
  const std::string contents = big_contents('o');
  auto path = folder_->write("replaced.bin", contents);
  BodyInProgress d;
  start_download(d, port(), "/files/replaced.bin");
  ASSERT_EQ(d.content_length, contents.size());
  read_some(d, 1 << 20);
  auto fresh = folder_->write("replacement.bin", "new");
  std::filesystem::rename(fresh, path);
  read_rest(d);
  d.close();
  EXPECT_TRUE(d.body == contents) << "body of " << d.body.size() << " bytes";
  auto now = fetch(port(), get("/files/replaced.bin"));
  ASSERT_TRUE(now);
  EXPECT_EQ(now->body, "new");
}

TEST_F(FileFaults, TruncatedWhileSendingEndsTheConnectionShort) {
  const std::string contents = big_contents('t');
  auto path = folder_->write("truncated.bin", contents);
  BodyInProgress d;
  start_download(d, port(), "/files/truncated.bin");
  ASSERT_EQ(d.content_length, contents.size());
  read_some(d, 1 << 20);
  std::filesystem::resize_file(path, 1 << 20);
  EXPECT_TRUE(read_to_close(d)) << "the server stalled instead of closing";
  d.close();
  // The answer cannot keep its promise: it stops short and closes rather than pad or hang.
  // (Bytes already queued by sendfile share the file's pages, so those past the new end may
  // read as zeros; only the short length tells the client, as with any zero-copy server.)
  EXPECT_LT(d.body.size(), contents.size());
}

TEST_F(FileFaults, TruncatedBetweenRangesEndsTheConnectionShort) {
  const std::string contents = big_contents('r');
  auto path = folder_->write("ranges.bin", contents);
  ClientSocket fd = connect_to(port());
  ASSERT_NE(fd, net::kNoSocket);
  ASSERT_TRUE(send_all(fd,
                       "GET /files/ranges.bin HTTP/1.1\r\nHost: t\r\nRange: bytes=0-99,"
                       "16777216-33554431\r\n\r\n"));
  char first[4096];
  ASSERT_GT(testing_support::receive_some(fd, first, sizeof first), 0);
  std::filesystem::resize_file(path, 100);
  std::string rest = testing_support::read_until_close(fd, 5000);
  EXPECT_TRUE(peer_closes(fd, 100)) << "the server stalled instead of closing";
  testing_support::close_socket(fd);
  EXPECT_LT(rest.size(), size_t(16 << 20));
}

TEST_F(FileFaults, ClientResetMidBodyIsDropped) {
  folder_->write("reset.bin", big_contents('z'));
  for (int i = 0; i < 8; ++i) {
    BodyInProgress d;
    start_download(d, port(), "/files/reset.bin");
    read_some(d, 1 << 16);
    d.reset();
  }
}

#ifndef _WIN32
// ---- through Linux's eyes: forked servers, resource limits, /proc, socket counters ----

using testing_support::open_connections;

int descriptors_of(pid_t pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Raises the soft descriptor limit to the hard one; returns the limit now in force.
rlim_t raise_descriptor_limit() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur;
}

// The server in a child process, so that its descriptor limit and its log are its own.
class ForkedServer {
 public:
  // `spare_descriptors` above what the child already holds; 0 leaves the limit alone.
  explicit ForkedServer(const std::filesystem::path& log, int spare_descriptors = 0) {
    int ports[2];
    if (::pipe(ports) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ports[0]);
      run_child(log, spare_descriptors, ports[1]);
    }
    ::close(ports[1]);
    if (pid_ > 0 && ::read(ports[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(ports[0]);
  }
  ~ForkedServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  [[noreturn]] static void run_child(const std::filesystem::path& log, int spare, int port_pipe) {
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd >= 0) ::dup2(log_fd, STDERR_FILENO);
    if (log_fd >= 0) ::close(log_fd);
    http::Server server;
    std::string err = server.listen("127.0.0.1:0");
    int port = err.empty() ? server.port() : 0;
    if (spare > 0) {
      rlimit lim{};
      ::getrlimit(RLIMIT_NOFILE, &lim);
      // The lowest free descriptor number stands for how many are in use.
      int probe = ::dup(0);
      lim.rlim_cur = rlim_t(probe + spare);
      ::close(probe);
      ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (::write(port_pipe, &port, sizeof port) != sizeof port || port == 0) ::_exit(1);
    ::close(port_pipe);
    ::_exit(server.serve(fault_routes(), 1).empty() ? 0 : 1);
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> first_line_with(const std::string& text, std::string_view part) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) return line;
  return std::nullopt;
}

// "2026/12/20 06:03:18 ": the server's log lines start with the local date and time.
bool has_date_prefix(std::string_view line) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

TEST_F(Faults, DescriptorExhaustionIsLoggedRetriedAndSurvived) {
  const auto log = folder_->path() / "exhaustion.log";
  ForkedServer server(log, 12);
  ASSERT_GT(server.port(), 0);
  ASSERT_TRUE(answers_ok(server.port()));
  ASSERT_TRUE(wait_until([&] { return open_connections(server.pid()) == 0; }));
  const int before = descriptors_of(server.pid());

  // Twice as many connections as the server has descriptors left: the rest wait in the
  // backlog while it retries accepting.
  std::vector<int> clients;
  for (int i = 0; i < 24; ++i) clients.push_back(connect_to(server.port()));
  // Retried until the pause has doubled three times.
  EXPECT_TRUE(wait_until([&] {
    return read_file(log).find("; retrying in 40ms\n") != std::string::npos;
  })) << read_file(log);
  EXPECT_TRUE(server.alive());
  for (int fd : clients) ::close(fd);

  EXPECT_TRUE(answers_ok(server.port())) << "serves again once the connections close";
  EXPECT_EQ(settled([&] { return descriptors_of(server.pid()); }, before), before);
  std::string text = read_file(log);
  const std::string failure =
      "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(server.port()) + ": accept4: ";
  std::optional<std::string> first = first_line_with(text, failure);
  ASSERT_TRUE(first) << text;
  EXPECT_TRUE(has_date_prefix(*first)) << *first;
  EXPECT_TRUE(first->ends_with("; retrying in 5ms")) << *first;
  // The pause doubles while the failure lasts.
  EXPECT_NE(text.find("; retrying in 10ms\n"), std::string::npos) << text;
  EXPECT_NE(text.find("; retrying in 40ms\n"), std::string::npos) << text;
}

TEST_F(Faults, ThousandsOfSilentConnectionsDoNotStallADownload) {
  constexpr int kSilent = 10000;
  // Both ends of every silent connection, each in its own process, plus some slack.
  if (raise_descriptor_limit() < rlim_t(kSilent + 200))
    GTEST_SKIP() << "descriptor limit too low for " << kSilent << " connections";
  const std::string contents = std::string(1 << 20, 'd') + "end";
  folder_->write("download.bin", contents);
  ForkedServer server(folder_->path() / "silent.log");
  ASSERT_GT(server.port(), 0);
  ASSERT_TRUE(answers_ok(server.port()));
  ASSERT_TRUE(wait_until([&] { return open_connections(server.pid()) == 0; }));
  const int before = descriptors_of(server.pid());
  const int mine = open_descriptor_count();

  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    int fd = connect_to(server.port());
    if (fd < 0) break;
    silent.push_back(fd);
  }
  EXPECT_EQ(silent.size(), size_t(kSilent));
  auto started = std::chrono::steady_clock::now();
  auto r = fetch(server.port(), get("/files/download.bin"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == contents) << "body of " << r->body.size() << " bytes";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  for (int fd : silent) ::close(fd);
  EXPECT_EQ(open_descriptor_count(), mine);
  EXPECT_EQ(settled([&] { return descriptors_of(server.pid()); }, before), before);
  EXPECT_TRUE(answers_ok(server.port()));
}

// A reader that stops taking bytes holds its answer's fiber, not the loop: with a single
// loop, other connections are still served while that answer waits on a full socket.
TEST_F(FileFaults, StalledReaderDoesNotHoldUpOthers) {
  // More than the largest send buffer, so the answer's fiber has to wait.
  constexpr size_t kSize = 16 << 20;
  folder_->write("slow.bin", std::string(kSize, 's'));
  TestServer single_loop(fault_routes(), 1);
  BodyInProgress slow;
  start_download(slow, single_loop.port(), "/files/slow.bin", 4096);
  ASSERT_EQ(slow.content_length, kSize);
  for (int round = 0; round < 3; ++round) {
    char c;
    ASSERT_EQ(::recv(slow.fd, &c, 1, 0), 1);
    EXPECT_EQ(c, 's');
    ASSERT_TRUE(wait_until([&] { return testing_support::peer_blocked_writing(slow.fd); }));
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(answers_ok(single_loop.port()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  }
  slow.close();
}

// Peers that end their stream part-way through a request body.
class PeerFaults : public FileFaults {};

// Bytes that look like a request inside the unfinished body are never answered, and the
// connection is closed rather than left waiting for the rest.
TEST_F(PeerFaults, StreamEndingMidBodyGetsNoSecondAnswerAndIsClosed) {
  const std::string inner = get("/inner");
  struct Case {
    const char* framing;
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // The handler reads no body, so it answers before the body turns out short.
      {"length", "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n" + inner, 200, "ok\n"},
      // A chunked body is read past before the handler runs; an unfinished one is refused.
      {"chunked", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + inner,
       400, "400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framing);
    int fd = connect_to(port());
    ASSERT_GE(fd, 0);
    const testing_support::ConnectionPorts ports = testing_support::ports_of(fd);
    ASSERT_TRUE(send_all(fd, c.request));
    ::shutdown(fd, SHUT_WR);
    auto r = read_response(fd);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_EQ(testing_support::read_until_close(fd, 5000), "");
    EXPECT_TRUE(peer_closes(fd, 100)) << "the connection was left open";
    EXPECT_TRUE(wait_until([&] { return !testing_support::far_end(ports); }))
        << "the server kept its descriptor";
    ::close(fd);
  }
}

#endif  // _WIN32

}  // namespace
