// A measuring tool, not a product: the floor that bench/run.sh measures talvora-server against.
// It does per request only the file work talvora-server must do, and nothing an HTTP server
// would need beyond that: find the end of the head, take the file from the path and a single
// byte range from a Range header, then open, fstat, pread the bytes it sends, close, and one
// send of head and body. A file with no type by its name (the data pack) must be sniffed, so
// its first 512 bytes are read too: in the same read as the body when the body lies within the
// first 16 KiB, as talvora-server does, else in a read of their own; the bytes are not looked
// at. No HTTP parsing beyond that, no conditional requests, no bodies larger than its buffer;
// GET only, keep-alive, no pipelining guarantees.
//
//   talvora_floor_server [--shared-listener] [--threads N] PORT [ROOT]
//
// One thread per CPU of its affinity mask (or N), each with its own edge-triggered epoll and,
// by default, its own SO_REUSEPORT listener, so the kernel spreads connections by their
// addresses; --shared-listener makes every thread wait on one listener with EPOLLEXCLUSIVE,
// as talvora-server does, to see what that spread costs. ROOT (default "templates") is the
// folder a request path names a file in. On SIGTERM or SIGINT it prints, per thread, the
// connections it accepted and the requests it answered, and exits 0.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Requests are a few hundred bytes; one that does not fit is refused.
constexpr std::size_t kInputCapacity = 16384;
// Head and body leave in one send from here, so this bounds the body.
constexpr std::size_t kOutputCapacity = 262144;
constexpr std::size_t kPathCapacity = 4096;
constexpr int kEventsPerWait = 256;

struct Options {
  int port = 0;
  int threads = 0;
  bool shared_listener = false;
  std::string root = "templates";
};

struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd;
  std::size_t used = 0;
  char input[kInputCapacity];
  // What one send could not take; answers wait until it has gone.
  std::string pending;
  std::size_t pending_sent = 0;
};

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  bool to_end = false;
  bool suffix = false;
};

// The HTTP date of one second, formatted again only when the second changes.
class DateText {
 public:
  std::string_view of(std::time_t when) {
    if (when != formatted_) {
      std::tm parts{};
      ::gmtime_r(&when, &parts);
      length_ = std::strftime(text_, sizeof text_, "%a, %d %b %Y %H:%M:%S GMT", &parts);
      formatted_ = when;
    }
    return {text_, length_};
  }

 private:
  std::time_t formatted_ = -1;
  char text_[40] = "";
  std::size_t length_ = 0;
};

struct Worker {
  int epoll_fd = -1;
  int listen_fd = -1;
  int wake_fd = -1;
  const Options* options = nullptr;
  std::unique_ptr<char[]> output{new char[kOutputCapacity]};
  DateText now;
  DateText modified;
  // By descriptor; closing one is dropping its entry.
  std::vector<std::unique_ptr<Connection>> connections;
  std::uint64_t accepted = 0;
  std::uint64_t answered = 0;
};

std::string_view content_type(std::string_view path) {
  std::size_t dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot);
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

bool has_type_by_name(std::string_view path) {
  return content_type(path) != "application/octet-stream";
}

constexpr std::uint64_t kSniffLength = 512;
constexpr std::uint64_t kSniffReadLimit = 16384;

// Whether the read of the first bytes, made for sniffing, also holds the whole body.
bool is_sniffed_read_body(std::string_view path, std::uint64_t first, std::uint64_t length) {
  return !has_type_by_name(path) && first + length <= kSniffReadLimit;
}

// Reads the bytes a sniff needs (at least the first 512), together with the body when that
// lies within the first 16 KiB, which then goes to `body`. False on a failed read.
bool read_sniffed_bytes(int fd, std::uint64_t first, std::uint64_t length, char* body) {
  static thread_local char bytes[kSniffReadLimit];
  const bool with_body = first + length <= kSniffReadLimit;
  const std::uint64_t want = with_body ? std::max(first + length, kSniffLength) : kSniffLength;
  const ssize_t n = ::pread(fd, bytes, want, 0);
  if (n < 0) return false;
  if (with_body) {
    if (std::uint64_t(n) < first + length) return false;
    std::memcpy(body, bytes + first, length);
  }
  return true;
}

// "Range: bytes=A-B", "bytes=A-" or "bytes=-N"; anything else is ignored, as if absent.
std::optional<ByteRange> find_range(std::string_view head) {
  constexpr std::string_view name = "\r\nrange:";
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2)) {
    if (head.size() - at < name.size() ||
        ::strncasecmp(head.data() + at, name.data(), name.size()) != 0)
      continue;
    std::string_view value = head.substr(at + name.size());
    value = value.substr(0, value.find("\r\n"));
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (!value.starts_with("bytes=")) return std::nullopt;
    value.remove_prefix(6);
    ByteRange r;
    const char* end = value.data() + value.size();
    if (value.starts_with('-')) {
      r.suffix = true;
      auto [p, ec] = std::from_chars(value.data() + 1, end, r.last);
      if (ec != std::errc() || p != end) return std::nullopt;
      return r;
    }
    auto [dash, ec] = std::from_chars(value.data(), end, r.first);
    if (ec != std::errc() || dash == end || *dash != '-') return std::nullopt;
    if (dash + 1 == end) {
      r.to_end = true;
      return r;
    }
    auto [p, ec2] = std::from_chars(dash + 1, end, r.last);
    if (ec2 != std::errc() || p != end || r.last < r.first) return std::nullopt;
    return r;
  }
  return std::nullopt;
}

std::size_t put(char* out, std::size_t at, std::string_view text) {
  std::memcpy(out + at, text.data(), text.size());
  return at + text.size();
}

std::size_t put_number(char* out, std::size_t at, std::uint64_t n) {
  return std::size_t(std::to_chars(out + at, out + at + 20, n).ptr - out);
}

std::size_t plain_answer(char* out, std::string_view status) {
  std::size_t at = put(out, 0, "HTTP/1.1 ");
  at = put(out, at, status);
  return put(out, at, "\r\nContent-Length: 0\r\n\r\n");
}

// The whole answer to one request head, written to `out`; its length.
std::size_t answer(Worker& w, std::string_view head, char* out) {
  if (!head.starts_with("GET ")) return plain_answer(out, "405 Method Not Allowed");
  std::string_view target = head.substr(4, head.find(' ', 4) - 4);
  target = target.substr(0, target.find('?'));
  const std::string& root = w.options->root;
  if (target.find("..") != std::string_view::npos || root.size() + target.size() >= kPathCapacity)
    return plain_answer(out, "400 Bad Request");
  char path[kPathCapacity];
  std::memcpy(path, root.data(), root.size());
  std::memcpy(path + root.size(), target.data(), target.size());
  path[root.size() + target.size()] = '\0';

  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return plain_answer(out, "404 Not Found");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return plain_answer(out, "404 Not Found");
  }
  std::uint64_t size = std::uint64_t(st.st_size);
  std::optional<ByteRange> range = find_range(head);
  std::uint64_t first = 0, last = size - 1;
  if (range) {
    if (range->suffix) {
      first = range->last >= size ? 0 : size - range->last;
    } else {
      first = range->first;
      if (!range->to_end && range->last < last) last = range->last;
    }
    if (first >= size || (range->suffix && range->last == 0)) {
      ::close(fd);
      return plain_answer(out, "416 Range Not Satisfiable");
    }
  }
  std::uint64_t length = size == 0 ? 0 : last - first + 1;

  std::size_t at = put(out, 0, range ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK");
  at = put(out, at, "\r\nLast-Modified: ");
  at = put(out, at, w.modified.of(st.st_mtim.tv_sec));
  at = put(out, at, "\r\nContent-Type: ");
  at = put(out, at, content_type(target));
  if (range) {
    at = put(out, at, "\r\nContent-Range: bytes ");
    at = put_number(out, at, first);
    at = put(out, at, "-");
    at = put_number(out, at, last);
    at = put(out, at, "/");
    at = put_number(out, at, size);
  }
  at = put(out, at, "\r\nAccept-Ranges: bytes\r\nContent-Length: ");
  at = put_number(out, at, length);
  at = put(out, at, "\r\nDate: ");
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  at = put(out, at, w.now.of(now.tv_sec));
  at = put(out, at, "\r\n\r\n");
  if (length > kOutputCapacity - at) {
    ::close(fd);
    return plain_answer(out, "500 Internal Server Error");
  }
  if (!has_type_by_name(target) && !read_sniffed_bytes(fd, first, length, out + at)) {
    ::close(fd);
    return plain_answer(out, "500 Internal Server Error");
  }
  std::uint64_t done = is_sniffed_read_body(target, first, length) ? length : 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out + at + done, length - done, off_t(first + done));
    if (n <= 0) break;
    done += std::uint64_t(n);
  }
  ::close(fd);
  if (done < length) return plain_answer(out, "500 Internal Server Error");
  return at + length;
}

// Sends what an earlier send left; false when the connection has failed.
bool flush_pending(Connection& c) {
  while (c.pending_sent < c.pending.size()) {
    ssize_t n = ::send(c.fd, c.pending.data() + c.pending_sent, c.pending.size() - c.pending_sent,
                       MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN;
    c.pending_sent += std::size_t(n);
  }
  c.pending.clear();
  c.pending_sent = 0;
  return true;
}

// Answers every whole head in the input; false when the connection has failed.
bool answer_heads(Worker& w, Connection& c) {
  while (c.pending.empty()) {
    std::string_view input(c.input, c.used);
    std::size_t end = input.find("\r\n\r\n");
    if (end == std::string_view::npos) return c.used < kInputCapacity;
    std::size_t length = answer(w, input.substr(0, end + 2), w.output.get());
    ++w.answered;
    ssize_t n = ::send(c.fd, w.output.get(), length, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) return false;
    std::size_t sent = n < 0 ? 0 : std::size_t(n);
    if (sent < length) c.pending.assign(w.output.get() + sent, length - sent);
    std::size_t consumed = end + 4;
    std::memmove(c.input, c.input + consumed, c.used - consumed);
    c.used -= consumed;
  }
  return true;
}

// Edge-triggered: a read that comes back short has emptied the socket, and new input brings a
// new report; a peer that has shut its side is read until the end, which reports nothing more.
bool serve(Worker& w, Connection& c, std::uint32_t events) {
  if (!flush_pending(c)) return false;
  bool peer_done = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
  while (c.pending.empty()) {
    std::size_t room = kInputCapacity - c.used;
    if (room == 0) return false;
    ssize_t n = ::read(c.fd, c.input + c.used, room);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN && !peer_done;
    c.used += std::size_t(n);
    if (!answer_heads(w, c)) return false;
    if (std::size_t(n) < room && !peer_done) break;
  }
  return true;
}

bool watch(int epoll_fd, int fd, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void accept_all(Worker& w) {
  for (;;) {
    int fd = ::accept4(w.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    auto c = std::make_unique<Connection>(fd);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!watch(w.epoll_fd, fd, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET)) continue;
    if (std::size_t(fd) >= w.connections.size()) w.connections.resize(std::size_t(fd) + 1);
    w.connections[std::size_t(fd)] = std::move(c);
    ++w.accepted;
  }
}

void run(Worker& w) {
  epoll_event events[kEventsPerWait];
  for (;;) {
    int n = ::epoll_wait(w.epoll_fd, events, kEventsPerWait, -1);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == w.wake_fd) return;
      if (fd == w.listen_fd) {
        accept_all(w);
        continue;
      }
      std::unique_ptr<Connection>& c = w.connections[std::size_t(fd)];
      if (!serve(w, *c, events[i].events)) c.reset();
    }
  }
}

int open_listener(int port, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool set_up(Worker& w, int shared_fd, std::string& error) {
  w.listen_fd = shared_fd >= 0 ? shared_fd : open_listener(w.options->port, error);
  if (w.listen_fd < 0) return false;
  w.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  w.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::uint32_t listen_events =
      EPOLLIN | EPOLLET | (shared_fd >= 0 ? std::uint32_t(EPOLLEXCLUSIVE) : 0u);
  if (w.epoll_fd < 0 || w.wake_fd < 0 || !watch(w.epoll_fd, w.wake_fd, EPOLLIN) ||
      !watch(w.epoll_fd, w.listen_fd, listen_events)) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

int cpus_given() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
}

std::optional<int> number(std::string_view text) {
  int n = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--shared-listener") {
      o.shared_listener = true;
    } else if (arg == "--threads" && i + 1 < argc) {
      std::optional<int> n = number(argv[++i]);
      if (!n || *n < 1) return std::nullopt;
      o.threads = *n;
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.empty() || rest.size() > 2) return std::nullopt;
  std::optional<int> port = number(rest[0]);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  o.port = *port;
  if (rest.size() == 2) o.root = rest[1];
  if (o.threads == 0) o.threads = cpus_given();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--shared-listener] [--threads N] PORT [ROOT]\n", argv[0]);
    return 2;
  }
  // Blocked before any thread starts, so every thread inherits it and only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::string error;
  int shared_fd = -1;
  if (options->shared_listener && (shared_fd = open_listener(options->port, error)) < 0) {
    std::fprintf(stderr, "floor: listen on %d: %s\n", options->port, error.c_str());
    return 1;
  }
  std::vector<Worker> workers(std::size_t(options->threads));
  for (Worker& w : workers) {
    w.options = &*options;
    if (!set_up(w, shared_fd, error)) {
      std::fprintf(stderr, "floor: listen on %d: %s\n", options->port, error.c_str());
      return 1;
    }
  }
  std::vector<std::thread> threads;
  for (Worker& w : workers) threads.emplace_back([&w] { run(w); });
  std::printf("floor: %d threads on port %d (%s listener), files from %s\n", options->threads,
              options->port, options->shared_listener ? "one shared" : "a SO_REUSEPORT",
              options->root.c_str());
  std::fflush(stdout);

  int signal_number = 0;
  ::sigwait(&stop_signals, &signal_number);
  for (Worker& w : workers) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(w.wake_fd, &one, sizeof one);
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < workers.size(); ++i)
    std::printf("floor: thread %zu accepted %llu connections, answered %llu requests\n", i,
                static_cast<unsigned long long>(workers[i].accepted),
                static_cast<unsigned long long>(workers[i].answered));
  return 0;
}
