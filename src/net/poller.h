// What a readiness loop asks of the system: watch descriptors, wait for them with a timeout,
// be woken from another thread. One backend is built: epoll (poller/epoll.cpp) or kqueue
// (poller/kqueue.cpp), chosen by the build.
#pragma once

#include <span>

namespace net {

struct PollEvent {
  int fd = -1;
  bool readable = false;  // input, its end or an error is waiting
  bool writable = false;  // room to send, or an error
  bool ended = false;     // the peer has shut its side or the connection broke
};

class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // The errno that kept the poller from being set up (say, out of descriptors), or 0.
  int setup_error() const { return setup_error_; }

  // Watches fd for input and for room to send, edge-triggered: each is reported once as it
  // becomes ready, not again until it has been used up.
  [[nodiscard]] bool add(int fd);
  // Stops watching fd; call before closing it.
  void forget(int fd);

  // Watches a listening socket shared with other loops, reported for as long as connections
  // wait; forget_listener stops that.
  [[nodiscard]] bool add_listener(int fd);
  void forget_listener(int fd);

  // Waits until something is ready or timeout_ms passes (-1: no limit) and fills `into`.
  // Returns how many events it filled: 0 after a timeout, an interruption or a wake-up.
  int wait(std::span<PollEvent> into, int timeout_ms);
  // Ends a wait now or the next one; callable from any thread.
  void wake();

 private:
  int fd_ = -1;
  [[maybe_unused]] int wake_fd_ = -1;  // epoll's eventfd; kqueue wakes through a filter
  int setup_error_ = 0;
};

}  // namespace net
