// Requests that each take a connection of their own, over either system's raw clients.
#include "support/fresh_connection.h"

namespace testing_support {

std::optional<Response> fetch(int port, std::string_view request, bool head,
                              std::chrono::milliseconds answer_wait) {
  ClientSocket fd = connect_to(port);
  if (fd == net::kNoSocket) return std::nullopt;
  if (answer_wait != kReceiveTimeout) set_receive_timeout(fd, answer_wait);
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
