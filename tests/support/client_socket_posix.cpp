// The raw clients over POSIX sockets; the reading loops are shared (client_socket_reading.cpp).
#include "support/client_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/client_socket_system.h"

namespace testing_support {

bool readable_within(ClientSocket fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // A hang-up or socket error also counts as ready, so a following read returns at once; a timeout
  // or failed poll gives false.
  return ::poll(&p, 1, timeout_ms) > 0;
}

ClientSocket connect_with_receive_buffer(int port, int receive_buffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return net::kNoSocket;
  // Zero, which connect_to passes, leaves the system's default buffer size.
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return net::kNoSocket;
  }
  set_receive_timeout(fd, kReceiveTimeout);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void set_receive_timeout(ClientSocket fd, std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  // The microseconds must stay below a million, hence the split: 1500 ms becomes 1 s and 500000
  // us. A limit of 0 means waiting without end.
  timeval tv{time_t(ms / 1000), suseconds_t(ms % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool send_all(ClientSocket fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, sending to a closed peer would raise SIGPIPE and end the test process.
    // A send may take only part, so the loop goes on with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

void close_handle(ClientSocket fd) {
  ::close(fd);
}

bool ended_by_peer(ClientSocket fd) {
  char c;
  // With nothing waiting, or after a reset, recv gives -1, so only an orderly end matches 0.
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

long receive_some(ClientSocket fd, char* into, size_t size) {
  return ::recv(fd, into, size, 0);
}

bool shut_sending(ClientSocket fd) {
  return ::shutdown(fd, SHUT_WR) == 0;
}

void close_with_reset(ClientSocket fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  // Goes through close_socket so a reused descriptor number does not inherit kept bytes.
  close_socket(fd);
}

}  // namespace testing_support
