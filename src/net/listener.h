// Listening for TCP connections: the address, the socket that takes both IPv6 and IPv4 where
// the system offers one, and accepting on each loop with a back-off when the process or the
// system runs short.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#ifdef _WIN32
#include <memory>
#include <vector>
#endif

#include "net/cpus.h"
#include "net/loop.h"
#include "net/platform.h"

namespace net {

// The pause after a temporary accept failure: 5 ms at first, doubling up to 1 s; `current` is
// 0 after an accept that succeeded.
inline std::chrono::milliseconds next_accept_pause(std::chrono::milliseconds current) {
  using std::chrono::milliseconds;
  return current == milliseconds(0) ? milliseconds(5) : std::min(current * 2, milliseconds(1000));
}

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
#ifdef _WIN32
  friend class Acceptor;
  int family_ = 0;
  bool winsock_started_ = false;
  // Accepts of every loop whose completions have yet to reach the port the socket is tied to.
  mutable std::atomic<int> accepts_reaching_port_{0};
#endif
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
#ifdef _WIN32
  ~Acceptor();
#endif

 private:
#ifdef _WIN32
  struct Slot;
  [[nodiscard]] bool post(Slot& slot);
  static void accepted(Loop& loop, IoOperation& op);
  void failure(Slot& slot, int err, const char* call);
  static void resume(void* self);

  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<Slot*> idle_slots_;  // waiting for a pause to end
#else
  static void ready(void* self);
#endif

  Loop& loop_;
  const Listener& listener_;
  AcceptEvents events_;
  std::chrono::milliseconds pause_{0};
};

}  // namespace net
