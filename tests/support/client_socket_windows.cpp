// The raw clients over Winsock. Differences from the Linux form: Windows raises no signal for a
// send on a closed connection (no MSG_NOSIGNAL), takes the receive timeout in milliseconds, and
// waits for readability with WSAPoll. Microsoft documents a connection whose blocking receive
// timed out as in an indeterminate state, so a test that saw a timeout should only close it.
#include "support/client_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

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

// What was read past one response, per socket (see the Linux form).
std::string& pending_for(ClientSocket fd) {
  thread_local std::vector<std::pair<ClientSocket, std::string>> pending;
  for (auto& [f, b] : pending)
    if (f == fd) return b;
  pending.emplace_back(fd, std::string());
  return pending.back().second;
}

int receive(ClientSocket fd, char* into, size_t size) {
  return ::recv(SOCKET(fd), into, int(std::min<size_t>(size, INT_MAX)), 0);
}

}  // namespace

bool readable_within(ClientSocket fd, int timeout_ms) {
  WSAPOLLFD p{SOCKET(fd), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, timeout_ms) > 0;
}

ClientSocket connect_to(int port) {
  return connect_with_receive_buffer(port, 0);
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

void close_socket(ClientSocket fd) {
  pending_for(fd).clear();
  ::closesocket(SOCKET(fd));
}

std::optional<Response> read_response(ClientSocket fd, bool head) {
  auto more = [fd](std::string& into) {
    char tmp[65536];
    int n = receive(fd, tmp, sizeof tmp);
    if (n <= 0) return false;
    into.append(tmp, size_t(n));
    return true;
  };
  return read_response_from(pending_for(fd), more, head);
}

std::string read_until_close(ClientSocket fd, int timeout_ms) {
  std::string out = std::move(pending_for(fd));
  pending_for(fd).clear();
  char buf[65536];
  while (readable_within(fd, timeout_ms)) {
    int n = receive(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

bool peer_closes(ClientSocket fd, int timeout_ms) {
  char buf[4096];
  while (readable_within(fd, timeout_ms))
    if (receive(fd, buf, sizeof buf) <= 0) return true;
  return false;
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
