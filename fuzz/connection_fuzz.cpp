// Fuzz target: whole connections against an in-process loop running the server's connection
// code. The bytes go over a real socket, split at a fuzzer-chosen point, and the write side is
// then closed; the server must answer and close without crashing or hanging, answer only
// well-formed status lines, and never answer more requests than the bytes hold heads.
// The socket is a Unix one, so that millions of connections leave no TCP closing states behind
// to exhaust the loopback's ports.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "files/file_responder.h"
#include "fuzz_support.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "http/socket_connection.h"

namespace {

constexpr int kAnswerTimeoutMs = 10000;

// A file with some of every kind of byte, for ranges and conditionals to work on.
const std::string& served_file() {
  static const std::string path = [] {
    // Under TMPDIR when it is set, as temp_directory_path reads it.
    const std::string scratch = std::filesystem::temp_directory_path().string();
    std::string dir = scratch + "/talvora-fuzz-XXXXXX";
    std::string made = ::mkdtemp(dir.data()) ? dir : scratch;
    std::string file = made + "/file.bin";
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 4096; ++i) out.put(char(i * 7));
    return file;
  }();
  return path;
}

void echo(http::ResponseWriter& w, const http::Request& r) {
  w.write(std::string(r.method_name) + " " + std::string(r.path) + "\n");
}

int listen_fd() {
  static const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return fd;
}

void file(http::ResponseWriter& w, const http::Request& r) {
  files::serve_file(w, r, served_file());
}

void big(http::ResponseWriter& w, const http::Request&) {
  // Past the body buffer, so the answer is chunked (or closed, for HTTP/1.0).
  w.write(std::string(5000, 'b'));
}

// Accepts everything pending and hands it to the connection code, as the server's own
// acceptor does for TCP.
void accept_ready(void* p) {
  auto* ctx = static_cast<http::LoopContext*>(p);
  for (;;) {
    int fd = ::accept4(listen_fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    http::start_connection(*ctx, fd);
  }
}

struct Running {
  http::Router routes;
  http::LoopContext context;
  sockaddr_un address{};
};

Running& running_server() {
  static Running* r = [] {
    auto* run = new Running;
    run->routes.handle("/", echo);
    run->routes.handle("/file", file);
    run->routes.handle("/big/", big);
    run->context.router = &run->routes;
    served_file();
    run->address.sun_family = AF_UNIX;
    std::string path = std::filesystem::path(served_file()).parent_path() / "socket";
    std::snprintf(run->address.sun_path, sizeof run->address.sun_path, "%s", path.c_str());
    if (::bind(listen_fd(), reinterpret_cast<sockaddr*>(&run->address), sizeof run->address) ||
        ::listen(listen_fd(), SOMAXCONN))
      std::abort();
    std::thread([run] {
      if (!run->context.loop.add_listener(listen_fd(), accept_ready, &run->context)) std::abort();
      run->context.loop.run();
    }).detach();
    return run;
  }();
  return *r;
}

int connect_to_server() {
  const sockaddr_un& address = running_server().address;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// libFuzzer's timers interrupt system calls with signals; an interrupted call is retried.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Everything the server sends until it closes; false if it does neither for too long.
bool read_until_close(int fd, std::string& out) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
    out.append(buf, size_t(n));
  }
}

// How many request heads the bytes could hold at most.
size_t possible_heads(std::string_view bytes) {
  size_t heads = 0;
  for (;;) {
    bytes.remove_prefix(http::leading_empty_lines(bytes));
    size_t end = http::find_head_end(bytes, 0);
    if (end == std::string_view::npos) return heads;
    ++heads;
    bytes.remove_prefix(end);
  }
}

// Counts the status lines at the start of each answer, following their framing.
size_t count_answers(std::string_view out) {
  size_t answers = 0;
  while (!out.empty()) {
    fuzz::expect(out.starts_with("HTTP/1.1 ") || out.starts_with("HTTP/1.0 "), "a status line");
    fuzz::expect(out.size() >= 12 && out[9] >= '1' && out[9] <= '5', "a status code");
    ++answers;
    size_t head_end = out.find("\r\n\r\n");
    fuzz::expect(head_end != std::string_view::npos, "a complete head");
    std::string_view head = out.substr(0, head_end + 2);
    out.remove_prefix(head_end + 4);
    int status = (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
    size_t length_at = head.find("\r\nContent-Length: ");
    bool chunked = head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string_view::npos;
    if (status == 304 || status == 204 || status / 100 == 1) continue;
    if (length_at != std::string_view::npos) {
      size_t length = std::strtoull(head.data() + length_at + 18, nullptr, 10);
      // A HEAD answer declares a length it does not send; whatever follows is the next answer.
      if (out.size() >= length && (out.size() == length || out.substr(length).starts_with("HTTP/")))
        out.remove_prefix(length);
      continue;
    }
    if (chunked) {
      size_t end = out.find("\r\n0\r\n\r\n");
      if (out.starts_with("0\r\n\r\n"))
        end = 0;
      else if (end != std::string_view::npos)
        end += 2;
      if (end == std::string_view::npos) return answers;  // cut short by a failure
      out.remove_prefix(end + 5);
      continue;
    }
    return answers;  // the body runs to the close
  }
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // As the server does: a peer gone mid-answer must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  running_server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  size_t cut = in.take_u16();
  std::string_view bytes = in.rest();
  cut %= bytes.size() + 1;

  int fd = connect_to_server();
  fuzz::expect(fd >= 0, "the server accepts");
  // The server may close before taking everything; what it did answer still counts.
  if (send_all(fd, bytes.substr(0, cut))) send_all(fd, bytes.substr(cut));
  ::shutdown(fd, SHUT_WR);
  std::string out;
  bool closed = read_until_close(fd, out);
  ::close(fd);
  fuzz::expect(closed, "the server answers and closes once the client has finished");
  fuzz::expect(count_answers(out) <= possible_heads(bytes), "no more answers than heads");
  return 0;
}
