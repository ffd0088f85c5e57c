// Listening sockets and accepting with back-off on Linux and macOS.
#include "net/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "net/listen_address.h"
#include "net/socket_calls.h"

namespace net {

namespace {

using detail::describe_local;
using detail::fall_back_to_ipv4_any;
using detail::ListenAddress;
using detail::parse_address;

using std::chrono::milliseconds;

// One accept per wake: the listener is level-triggered and shared, so the system wakes a loop
// again while connections wait. Draining the queue from whichever loop woke first gave it a
// burst's every connection (splits up to 66/0 of 64 were measured) and left the other idle.
constexpr int kAcceptsPerWake = 1;

std::string reason(int err) {
  return std::strerror(err);
}

// Failures that say nothing about the listening socket itself: the process or the system
// ran short for a moment, or one client gave up. Retried after a pause.
bool temporary_accept_failure(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == ECONNABORTED ||
         err == EINTR || err == EPROTO || err == EPERM;
}

}  // namespace

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Listener::open(std::string_view address) {
  ListenAddress where;
  std::string error;
  if (!parse_address(address, where, error)) return error;

  int family = where.storage.ss_family;
  int fd = open_stream_socket(family);
  if (fd < 0 && where.any && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    fall_back_to_ipv4_any(where);  // no IPv6 on this system
    fd = open_stream_socket(AF_INET);
  }
  if (fd < 0) return "socket: " + reason(errno);
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (where.storage.ss_family == AF_INET6 && where.any)
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where.storage), where.length) != 0) {
    int err = errno;
    ::close(fd);
    return "bind: " + reason(err);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return "listen: " + reason(err);
  }
  fd_ = fd;
  local_address_ = describe_local(fd, port_);
  return {};
}

Acceptor::Acceptor(Loop& loop, const Listener& listener, AcceptEvents events)
    : loop_(loop), listener_(listener), events_(std::move(events)) {}

bool Acceptor::start() {
  return loop_.add_listener(listener_.native(), ready, this);
}

void Acceptor::ready(void* self) {
  auto& a = *static_cast<Acceptor*>(self);
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    int fd = accept_connection(a.listener_.native());
    if (fd >= 0) {
      a.pause_ = milliseconds(0);
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      a.events_.connection(fd);
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return;
    std::string failure =
        "accept tcp " + a.listener_.local_address() + ": " + kAcceptCall + ": " + reason(err);
    if (!temporary_accept_failure(err)) {
      a.events_.failed(failure);
      return;
    }
    a.pause_ = next_accept_pause(a.pause_);
    a.events_.pausing(failure, a.pause_);
    a.loop_.pause_listener(a.pause_);
    return;
  }
}

}  // namespace net
