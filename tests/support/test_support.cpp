#include "support/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "http/ascii.h"
#include "http/server.h"

namespace testing_support {

TestServer::TestServer(const http::Router& router, int loops)
    : server_(std::make_unique<http::Server>()) {
  std::string err = server_->listen("127.0.0.1:0");
  if (!err.empty()) throw std::runtime_error(err);
  port_ = server_->port();
  thread_ = std::thread([this, &router, loops] { server_->serve(router, loops); });
  // Every loop (and its descriptors) exists once the first answer arrives, so tests that
  // count descriptors start from the serving state.
  if (!fetch(port_, "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n")) throw std::runtime_error("no answer");
}

TestServer::~TestServer() {
  server_->stop();
  thread_.join();
}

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
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

namespace {

// Buffered reader over a blocking socket; bytes read past one response are kept per fd, so
// pipelined answers can be read one by one.
struct Reader {
  int fd;
  std::string& buf;

  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, size_t(n));
    return true;
  }
  std::optional<std::string> line() {
    for (;;) {
      size_t eol = buf.find("\r\n");
      if (eol != std::string::npos) {
        std::string l = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        return l;
      }
      if (!fill()) return std::nullopt;
    }
  }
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

std::string& pending_for(int fd) {
  thread_local std::vector<std::pair<int, std::string>> pending;
  for (auto& [f, b] : pending)
    if (f == fd) return b;
  pending.emplace_back(fd, std::string());
  return pending.back().second;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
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
  Reader in{fd, pending_for(fd)};
  Response r;
  auto status = in.line();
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
  bool no_body = head || r.status == 304 || r.status == 204 || r.status / 100 == 1;
  if (no_body) return r;
  auto te = r.header("Transfer-Encoding");
  auto cl = r.header("Content-Length");
  if (te && *te == "chunked") {
    r.chunked = true;
    for (;;) {
      auto size_line = in.line();
      if (!size_line) return std::nullopt;
      size_t n = std::strtoul(size_line->c_str(), nullptr, 16);
      if (n == 0) {
        while (true) {
          auto trailer = in.line();
          if (!trailer) return std::nullopt;
          if (trailer->empty()) break;
        }
        break;
      }
      if (!in.take(n, r.body)) return std::nullopt;
      std::string crlf;
      if (!in.take(2, crlf) || crlf != "\r\n") return std::nullopt;
    }
  } else if (cl) {
    if (!in.take(std::strtoull(cl->c_str(), nullptr, 10), r.body)) return std::nullopt;
  } else {
    in.take_all(r.body);
  }
  return r;
}

std::optional<Response> fetch(int port, std::string_view request, bool head) {
  int fd = connect_to(port);
  if (fd < 0) return std::nullopt;
  std::optional<Response> r;
  if (send_all(fd, request)) r = read_response(fd, head);
  pending_for(fd).clear();
  ::close(fd);
  return r;
}

std::string read_until_close(int fd, int timeout_ms) {
  std::string out = std::move(pending_for(fd));
  pending_for(fd).clear();
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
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
    if (n <= 0) return true;
  }
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "talvora-test-XXXXXX").string();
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

}  // namespace testing_support
