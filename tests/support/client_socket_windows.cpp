// The raw clients over Winsock; the reading loops are shared (client_socket_reading.cpp).
// Differences from the POSIX form: Windows raises no signal for a send on a closed connection (no
// MSG_NOSIGNAL), takes the receive timeout in milliseconds, and waits for readability with WSAPoll.
// Microsoft documents a connection whose blocking receive timed out as in an indeterminate state,
// so a test that saw a timeout should only close it.
#include "support/client_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "support/client_socket_system.h"

namespace testing_support {

namespace {

// Winsock counts its users; this process is one for as long as it runs.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

int receive(ClientSocket fd, char* into, size_t size) {
  return ::recv(SOCKET(fd), into, int(std::min<size_t>(size, INT_MAX)), 0);
}

}  // namespace

bool readable_within(ClientSocket fd, int timeout_ms) {
  WSAPOLLFD p{SOCKET(fd), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, timeout_ms) > 0;
}

ClientSocket connect_with_receive_buffer(int port, int receive_buffer) {
  if (!winsock_started()) return net::kNoSocket;
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return net::kNoSocket;
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer),
                 sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(u_short(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(fd);
    return net::kNoSocket;
  }
  set_receive_timeout(ClientSocket(fd), kReceiveTimeout);
  BOOL one = TRUE;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return ClientSocket(fd);
}

void set_receive_timeout(ClientSocket fd, std::chrono::milliseconds limit) {
  const DWORD ms = DWORD(limit.count());
  ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

bool send_all(ClientSocket fd, std::string_view data) {
  while (!data.empty()) {
    int n = ::send(SOCKET(fd), data.data(), int(std::min<size_t>(data.size(), INT_MAX)), 0);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

void close_handle(ClientSocket fd) {
  ::closesocket(SOCKET(fd));
}

// Winsock has no per-call MSG_DONTWAIT: a receive that cannot block is one after a poll that
// found something waiting.
bool ended_by_peer(ClientSocket fd) {
  char c;
  return readable_within(fd, 0) && receive(fd, &c, 1) == 0;
}

long receive_some(ClientSocket fd, char* into, size_t size) {
  return receive(fd, into, size);
}

bool shut_sending(ClientSocket fd) {
  return ::shutdown(SOCKET(fd), SD_SEND) == 0;
}

void close_with_reset(ClientSocket fd) {
  linger hard{1, 0};
  ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
  close_socket(fd);
}

}  // namespace testing_support
