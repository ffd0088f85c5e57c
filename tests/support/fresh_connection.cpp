// Requests that each take a connection of their own, over either system's raw clients.
#include "support/client_socket.h"

namespace testing_support {

std::optional<Response> fetch(int port, std::string_view request, bool head) {
  ClientSocket fd = connect_to(port);
  if (fd == net::kNoSocket) return std::nullopt;
  std::optional<Response> r;
  if (send_all(fd, request)) r = read_response(fd, head);
  close_socket(fd);
  return r;
}

std::string exchange(int port, std::string_view request) {
  ClientSocket fd = connect_to(port);
  if (fd == net::kNoSocket) return {};
  std::string out;
  if (send_all(fd, request)) out = read_until_close(fd);
  close_socket(fd);
  return out;
}

}  // namespace testing_support
