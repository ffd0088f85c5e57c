/*
 * Runs a server on a background thread and talks to it over plain blocking sockets, then looks at
 * the kernel's view of both ends. Requests go out through connect_to and send_all; answers come
 * back through one parser, which reads a socket or bytes in memory and keeps surplus input for the
 * next call. The later functions join descriptor numbers, socket inodes and the TCP tables under
 * /proc to tell which sockets a process holds and what is still queued on them.
 */
#include "support/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "http/ascii.h"
#include "http/server.h"

namespace testing_support {

TestServer::TestServer(const http::Router& router, int loops)
    : server_(std::make_unique<http::Server>()) {
  std::string err = server_->listen("127.0.0.1:0");
  if (!err.empty()) throw std::runtime_error(err);
  port_ = server_->port();
  // The thread holds `router` by reference, so the router must outlive this object.
  thread_ = std::thread([this, &router, loops] { server_->serve(router, loops); });
  // Every loop (and its descriptors) exists once the first answer arrives, so tests that
  // count descriptors start from the serving state.
  if (!fetch(port_, "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n")) throw std::runtime_error("no answer");
}

TestServer::~TestServer() {
  // stop comes before join, which waits for serve to return.
  server_->stop();
  thread_.join();
}

// Returns a connected loopback socket that the caller must close, or -1.
int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A recv that gets nothing for 5 s fails, so a silent server ends a read instead of hanging the
  // test.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Small writes leave at once rather than waiting for earlier data to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

namespace {

// Buffered reader over a blocking socket, or over bytes already at hand (fd -1); bytes read
// past one response are kept per fd, so pipelined answers can be read one by one.
struct Reader {
  int fd;
  // A reference, so what is left over outlives the Reader, which is passed by value.
  std::string& buf;

  bool fill() {
    if (fd < 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, size_t(n));
    return true;
  }
  std::optional<std::string> line() {
    for (;;) {
      // The whole buffer is searched again after each fill, so a CR and LF that arrive in separate
      // reads are still found together.
      size_t eol = buf.find("\r\n");
      if (eol != std::string::npos) {
        std::string l = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        return l;
      }
      if (!fill()) return std::nullopt;
    }
  }
  // Appends to `out`, which lets chunks accumulate in one body. When input ends early, nothing is
  // taken from the buffer.
  bool take(size_t n, std::string& out) {
    while (buf.size() < n)
      if (!fill()) return false;
    out.append(buf, 0, n);
    buf.erase(0, n);
    return true;
  }
  void take_all(std::string& out) {
    while (fill()) {
    }
    out += buf;
    buf.clear();
  }
};

// Leftovers belong to the calling thread, so successive answers on one descriptor must be read
// from the same thread. The reference holds until another descriptor is added, which may move the
// vector's elements.
std::string& pending_for(int fd) {
  thread_local std::vector<std::pair<int, std::string>> pending;
  for (auto& [f, b] : pending)
    if (f == fd) return b;
  pending.emplace_back(fd, std::string());
  return pending.back().second;
}

// One response from `in`; see read_response.
std::optional<Response> read_from(Reader in, bool head) {
  Response r;
  auto status = in.line();
  // The shortest accepted line is as long as "HTTP/1.1 200", 12 characters, with the status code
  // starting at index 9.
  if (!status || status->size() < 12 || status->rfind("HTTP/1.", 0) != 0) return std::nullopt;
  r.status_line = *status;
  r.status = std::atoi(status->c_str() + 9);
  for (;;) {
    auto l = in.line();
    if (!l) return std::nullopt;
    if (l->empty()) break;
    size_t colon = l->find(':');
    if (colon == std::string::npos) return std::nullopt;
    r.headers.emplace_back(l->substr(0, colon),
                           std::string(http::trim_ows(std::string_view(*l).substr(colon + 1))));
  }
  // These answers end at the blank line whatever their length headers say; waiting for a body
  // would stall or swallow the next answer. A 1xx answer is returned by itself, and the final one
  // takes another call.
  bool no_body = head || r.status == 304 || r.status == 204 || r.status / 100 == 1;
  if (no_body) return r;
  auto te = r.header("Transfer-Encoding");
  auto cl = r.header("Content-Length");
  // Chunked framing is tested first, so it wins over a Content-Length sent beside it.
  if (te && *te == "chunked") {
    r.chunked = true;
    for (;;) {
      auto size_line = in.line();
      if (!size_line) return std::nullopt;
      // The size is hexadecimal and parsing stops at the first other character: "1a;x" gives 26.
      size_t n = std::strtoul(size_line->c_str(), nullptr, 16);
      if (n == 0) {
        // After the zero chunk, trailer lines are read and dropped up to the blank line, so the
        // next answer starts at the front of the buffer.
        while (true) {
          auto trailer = in.line();
          if (!trailer) return std::nullopt;
          if (trailer->empty()) break;
        }
        break;
      }
      if (!in.take(n, r.body)) return std::nullopt;
      // The line end after the data checks the chunk's stated size: a wrong size puts other bytes
      // here and fails the parse.
      std::string crlf;
      if (!in.take(2, crlf) || crlf != "\r\n") return std::nullopt;
    }
  } else if (cl) {
    if (!in.take(std::strtoull(cl->c_str(), nullptr, 10), r.body)) return std::nullopt;
  } else {
    // With neither header the body runs until the connection closes, or until a receive fails or
    // times out.
    in.take_all(r.body);
  }
  return r;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  // Names match without regard to case, and the first of repeated headers wins.
  for (const auto& [n, v] : headers)
    if (http::iequals(n, name)) return v;
  return std::nullopt;
}

size_t Response::header_count(std::string_view name) const {
  size_t count = 0;
  for (const auto& [n, v] : headers) count += http::iequals(n, name);
  return count;
}

std::optional<Response> read_response(int fd, bool head) {
  return read_from(Reader{fd, pending_for(fd)}, head);
}

std::optional<Response> parse_response(std::string_view& bytes, bool head) {
  // The parser eats from a copy, and the caller's view then advances by what was eaten: with 50
  // bytes given and 20 left over, it moves by 30. Descriptor -1 makes a truncated answer fail
  // rather than wait. Lines read before a failure are consumed too.
  std::string buf(bytes);
  std::optional<Response> r = read_from(Reader{-1, buf}, head);
  bytes.remove_prefix(bytes.size() - buf.size());
  return r;
}

std::optional<Response> fetch(int port, std::string_view request, bool head) {
  int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  std::optional<Response> r;
  if (send_all(fd, request)) r = read_response(fd, head);
  // The kernel reuses descriptor numbers, so leftovers must not greet the next connection that
  // gets this one.
  pending_for(fd).clear();
  ::close(fd);
  return r;
}

std::string read_until_close(int fd, int timeout_ms) {
  // Bytes an earlier read_response received beyond its answer come first.
  std::string out = std::move(pending_for(fd));
  pending_for(fd).clear();
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout applies to each wait, so a peer that keeps sending can hold the loop longer.
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

std::string exchange(int port, std::string_view request) {
  int fd = connect_to(port);
  if (fd < 0) return {};
  std::string out;
  if (send_all(fd, request)) out = read_until_close(fd);
  ::close(fd);
  return out;
}

bool peer_closes(int fd, int timeout_ms) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Data is discarded until the end. A reset counts as closing just as an orderly end does; only
    // silence for a whole timeout gives false.
    if (n <= 0) return true;
  }
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "talvora-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable string; the folder it creates is
  // open to its owner alone.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, std::string_view contents) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(contents.data(), std::streamsize(contents.size()));
  return p;
}

std::string printable(std::string_view bytes) {
  std::string out;
  // Unsigned, so that byte 0xff prints as \xff; a negative char would widen to ffffffff.
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

int open_descriptor_count() {
  int count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++count;
    ::closedir(d);
    count -= 3;  // ".", ".." and the directory's own descriptor
  }
  return count;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so even a limit of zero tries it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

namespace {

// Process 0 stands for the calling process here and in the functions that build on this.
std::string proc_of(pid_t pid) {
  return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid);
}

// The descriptor numbers of process `pid`.
std::vector<int> descriptors_of(pid_t pid) {
  // The list is a snapshot: a number in it may be closed by the time it is used, so callers must
  // tolerate failed lookups.
  std::vector<int> fds;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(proc_of(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    fds.push_back(std::atoi(it->path().filename().c_str()));
  return fds;
}

// The inodes of the sockets process `pid` holds descriptors for.
std::set<std::uint64_t> socket_inodes(pid_t pid) {
  std::set<std::uint64_t> inodes;
  constexpr std::string_view kSocket = "socket:[";
  for (int fd : descriptors_of(pid)) {
    std::error_code ec;
    std::string target =
        std::filesystem::read_symlink(proc_of(pid) + "/fd/" + std::to_string(fd), ec).string();
    // A link reading "socket:[12345]" yields 12345; the parse stops at the bracket.
    if (!ec && target.starts_with(kSocket))
      inodes.insert(std::strtoull(target.c_str() + kSocket.size(), nullptr, 10));
  }
  return inodes;
}

struct ListeningSocket {
  int port;
  std::uint64_t inode;
};

// The listening sockets of process `pid`'s network namespace, from /proc/net/tcp and tcp6,
// whose lines read "sl local remote st tx:rx tr:when retrnsmt uid timeout inode".
std::vector<ListeningSocket> listening_sockets(pid_t pid) {
  std::vector<ListeningSocket> out;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(proc_of(pid) + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, skipped;
      std::uint64_t inode = 0;
      // The five skipped fields are the queues, the timer, the retransmits, the uid and the
      // timeout, which leaves the inode next.
      if (!(fields >> slot >> local >> remote >> state >> skipped >> skipped >> skipped >>
            skipped >> skipped >> inode))
        continue;
      // Address, port and state are hexadecimal: "0100007F:1FF5" gives port 8181, and state 0A is
      // TCP_LISTEN.
      size_t colon = local.rfind(':');
      if (colon == std::string::npos || std::strtol(state.c_str(), nullptr, 16) != TCP_LISTEN)
        continue;
      out.push_back({int(std::strtol(local.c_str() + colon + 1, nullptr, 16)), inode});
    }
  }
  return out;
}

int port_of(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return -1;
}

}  // namespace

ConnectionPorts ports_of(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t local_len = sizeof local, remote_len = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0)
    return {};
  return {port_of(local), port_of(remote)};
}

std::optional<TcpSocket> own_end(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  int unread = 0, unacknowledged = 0;
  // SIOCINQ counts bytes received but not yet read, SIOCOUTQ bytes sent but not yet acknowledged.
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      ::ioctl(fd, SIOCINQ, &unread) != 0 || ::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0)
    return std::nullopt;
  return TcpSocket{info.tcpi_state, std::uint64_t(unacknowledged), std::uint64_t(unread)};
}

std::optional<TcpSocket> far_end(const ConnectionPorts& ports) {
  if (ports.local < 0) return std::nullopt;
  // Finds the other end when this process holds it too, by looking for the same ports swapped: for
  // 40000 to 8181 it seeks a socket that is local 8181, remote 40000.
  for (int fd : descriptors_of(0)) {
    ConnectionPorts p = ports_of(fd);
    if (p.local == ports.remote && p.remote == ports.local) return own_end(fd);
  }
  return std::nullopt;
}

std::optional<TcpSocket> far_end(int fd) {
  return far_end(ports_of(fd));
}

bool peer_blocked_writing(int fd) {
  std::optional<TcpSocket> ours = own_end(fd), theirs = far_end(fd);
  // Bytes wait unread here while the far end still has unacknowledged ones, which is how a full
  // receive window looks. Both queues are read at slightly different moments, so poll this rather
  // than trust one call.
  return ours && theirs && ours->receive_queue > 0 && theirs->send_queue > 0;
}

bool peer_read_everything(int fd) {
  std::optional<TcpSocket> ours = own_end(fd), theirs = far_end(fd);
  // Both queues matter: an empty receive queue alone could mean the bytes have not arrived yet.
  return ours && theirs && ours->send_queue == 0 && theirs->receive_queue == 0;
}

int open_connections(pid_t pid) {
  // A set of inodes counts a duplicated descriptor once. With five sockets held and two of them
  // listening, the result is 3.
  std::set<std::uint64_t> inodes = socket_inodes(pid);
  int count = int(inodes.size());
  for (const ListeningSocket& s : listening_sockets(pid)) count -= int(inodes.count(s.inode));
  return count;
}

bool listens_on(pid_t pid, int port) {
  std::set<std::uint64_t> inodes = socket_inodes(pid);
  for (const ListeningSocket& s : listening_sockets(pid))
    if (s.port == port && inodes.count(s.inode)) return true;
  return false;
}

}  // namespace testing_support
