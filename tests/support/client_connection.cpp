// The test client's connection.
#include "support/client_connection.h"

#include <gtest/gtest.h>

#include <optional>

namespace testing_support {

// A failed connect is recorded as a test failure without stopping the constructor.
Client::Client(int port) : socket_(connect_to(port)) {
  EXPECT_NE(socket_, net::kNoSocket);
}

Client::~Client() {
  if (socket_ == net::kNoSocket) return;
  // A wait of 0 takes what has already arrived and does not hold up destruction when the server
  // keeps the connection open.
  read_until_close(socket_, 0);
  close_socket(socket_);
}

Response Client::response(bool head) {
  std::optional<Response> r = read_response(socket_, head);
  EXPECT_TRUE(r) << "no well-formed answer";
  return r.value_or(Response{});
}

std::string Client::rest(bool& closed, int timeout_ms) {
  // Reading stops alike at a close, a reset or silence, so the look at the socket afterwards has
  // to tell them apart.
  std::string out = read_until_close(socket_, timeout_ms);
  closed = ended_by_peer(socket_);
  return out;
}

}  // namespace testing_support
