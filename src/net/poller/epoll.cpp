// The readiness backend on Linux: epoll, edge-triggered for connections, an eventfd to wake.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "net/poller.h"

namespace net {

namespace {

// Sizes wait()'s stack array, so a larger span still gets at most 256 events a call; the rest stay
// queued for the next wait.
constexpr int kEventsPerWait = 256;

}  // namespace

Poller::Poller() {
  fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd_ < 0) {
    setup_error_ = errno;
    return;
  }
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    setup_error_ = errno;
    return;
  }
  epoll_event ev{};
  // Level-triggered, without EPOLLET: a wake() that comes before the wait stays pending and ends
  // it at once.
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  ::epoll_ctl(fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

Poller::~Poller() {
  // Either descriptor is still -1 when the constructor stopped early.
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (fd_ >= 0) ::close(fd_);
}

bool Poller::add(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Poller::forget(int fd) {
  ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

// Level-triggered, and exclusive: a connection wakes one of the loops sharing the socket.
// Exclusive wake-up came with Linux 4.5, whose kernels refuse it (EINVAL) where they cannot
// give it, as earlier ones ignore the flag; the plain watch then serves as well, waking every
// loop for a connection and leaving the ones that lose the accept with EAGAIN.
bool Poller::add_listener(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.fd = fd;
  if (::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) == 0) return true;
  if (errno != EINVAL) return false;
  ev.events = EPOLLIN;
  return ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Poller::forget_listener(int fd) {
  ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

int Poller::wait(std::span<PollEvent> into, int timeout_ms) {
  epoll_event events[kEventsPerWait];
  // A failure, EINTR included, gives -1, so the loop is skipped and 0 returned.
  int n = ::epoll_wait(fd_, events, int(std::min<size_t>(into.size(), kEventsPerWait)), timeout_ms);
  int filled = 0;
  for (int i = 0; i < n; ++i) {
    const int fd = events[i].data.fd;
    const std::uint32_t e = events[i].events;
    if (fd == wake_fd_) {
      std::uint64_t count;
      // One read zeroes the counter however many wakes it gathered; left unread, it would end
      // every later wait immediately.
      [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof count);
      continue;
    }
    // An error or hang-up sets all three flags, so readers and writers both learn of it; EPOLLIN
    // with EPOLLRDHUP sets only readable and ended.
    const bool broken = e & (EPOLLHUP | EPOLLERR);
    into[size_t(filled++)] = PollEvent{
        .fd = fd,
        .readable = (e & (EPOLLIN | EPOLLRDHUP)) || broken,
        .writable = (e & EPOLLOUT) || broken,
        .ended = (e & EPOLLRDHUP) || broken,
    };
  }
  return filled;
}

void Poller::wake() {
  std::uint64_t one = 1;
  // Adds to the counter: three wakes before a read leave 3 and end one wait.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace net
