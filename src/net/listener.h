// Listening for TCP connections: the address, the socket that takes both IPv6 and IPv4 where
// the system offers one, and accepting on each loop with a back-off when the process or the
// system runs short.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "net/loop.h"
#include "net/platform.h"

namespace net {

class Listener {
 public:
  Listener() = default;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Binds and listens on "host:port"; an empty host means every interface. Returns the
  // failure as "<call>: <reason>" (say "bind: Address already in use"), or empty.
  [[nodiscard]] std::string open(std::string_view address);

  int port() const { return port_; }
  // Where the socket ended up, as "[::]:8181" or "127.0.0.1:8181".
  const std::string& local_address() const { return local_address_; }
  SocketHandle native() const { return fd_; }

 private:
  SocketHandle fd_ = kNoSocket;
  int port_ = 0;
  std::string local_address_;
};

// What accepting on one loop reports.
struct AcceptEvents {
  // A new non-blocking socket, on the loop's thread.
  std::function<void(SocketHandle fd)> connection;
  // A temporary failure: accepting resumes after `pause`.
  std::function<void(const std::string& failure, std::chrono::milliseconds pause)> pausing;
  std::function<void(const std::string& failure)> failed;  // accepting has stopped for good
};

// Accepts from a listener shared by several loops; one per loop, living as long as it runs.
class Acceptor {
 public:
  Acceptor(Loop& loop, const Listener& listener, AcceptEvents events);
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  [[nodiscard]] bool start();

 private:
  static void ready(void* self);

  Loop& loop_;
  const Listener& listener_;
  AcceptEvents events_;
  std::chrono::milliseconds pause_{0};
};

// The CPUs this process may run on (its affinity), at least 1.
int available_cpus();

}  // namespace net
