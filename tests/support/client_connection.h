// One client connection to a server under test, over either system's raw client sockets:
// send bytes, read answers one by one, and at the end drain what is left before closing, so
// the close is not a reset.
#pragma once

#include <string>
#include <string_view>

#include "support/client_socket.h"
#include "support/response.h"

namespace testing_support {

class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  ClientSocket socket() const { return socket_; }
  bool send(std::string_view bytes) { return send_all(socket_, bytes); }
  // The next answer, which must be well formed (an empty one when it is not).
  Response response(bool head = false);
  // Everything up to the server's close; `closed` says whether it closed (not reset, not
  // silent) within the time.
  std::string rest(bool& closed, int timeout_ms = 3000);
  // Whether any byte or the end of the stream is waiting.
  bool readable(int timeout_ms = 0) { return readable_within(socket_, timeout_ms); }

 private:
  ClientSocket socket_;
};

}  // namespace testing_support
