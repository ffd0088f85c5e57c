// The raw clients' reading loops, over each system's calls (client_socket_posix.cpp,
// client_socket_windows.cpp): what was read past an answer is kept per socket, and answers are
// read until they are whole, the peer closes or a wait runs out.
#include "support/client_socket.h"

#include <utility>
#include <vector>

#include "support/client_socket_system.h"

namespace testing_support {

namespace {

// What was read past one response, per socket. Socket numbers are reused, so a socket closed
// without close_socket leaves its rest behind for read_until_close to take.
std::string& pending_for(ClientSocket fd) {
  thread_local std::vector<std::pair<ClientSocket, std::string>> pending;
  for (auto& [f, b] : pending)
    if (f == fd) return b;
  pending.emplace_back(fd, std::string());
  return pending.back().second;
}

}  // namespace

ClientSocket connect_to(int port) {
  return connect_with_receive_buffer(port, 0);
}

void close_socket(ClientSocket fd) {
  pending_for(fd).clear();
  close_handle(fd);
}

std::optional<Response> read_response(ClientSocket fd, bool head) {
  auto more = [fd](std::string& into) {
    char tmp[65536];
    const long n = receive_some(fd, tmp, sizeof tmp);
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
    const long n = receive_some(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

bool peer_closes(ClientSocket fd, int timeout_ms) {
  char buf[4096];
  while (readable_within(fd, timeout_ms))
    if (receive_some(fd, buf, sizeof buf) <= 0) return true;
  return false;
}

}  // namespace testing_support
