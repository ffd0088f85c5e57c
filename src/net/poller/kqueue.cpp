// The readiness backend on macOS (and on Linux over libkqueue, to test it): kqueue, with
// EVFILT_READ and EVFILT_WRITE cleared on report (EV_CLEAR) for connections, EV_EOF where epoll
// says RDHUP or HUP, and an EVFILT_USER event to wake the loop.
//
// Written to kqueue(2) as Apple and FreeBSD document it, and around libkqueue where it differs:
// a connection's write filter is added before its read filter (libkqueue otherwise misses the
// EV_EOF of a peer that sent and then shut its side), filters are deleted before the
// descriptor is closed (libkqueue never reports a reused number whose filters were not), and no
// EV_RECEIPT and no reliance on `data` for listeners or writability.
#include <fcntl.h>
#include <sys/event.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "net/poller.h"

namespace net {

namespace {

constexpr int kEventsPerWait = 256;
// The user event that wakes a loop; its own filter, so it shares no key with a descriptor.
constexpr uintptr_t kWakeIdent = 0;

struct kevent change(int fd, short filter, unsigned short flags) {
  struct kevent ev;
  EV_SET(&ev, uintptr_t(fd), filter, flags, 0, 0, nullptr);
  return ev;
}

bool apply(int kq, struct kevent* changes, int count) {
  return ::kevent(kq, changes, count, nullptr, 0, nullptr) == 0;
}

}  // namespace

Poller::Poller() {
  fd_ = ::kqueue();
  if (fd_ < 0) {
    setup_error_ = errno;
    return;
  }
  // A kqueue is not inherited across fork; close-on-exec is for libkqueue, whose kqueue is a
  // descriptor like any other.
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  struct kevent wake;
  EV_SET(&wake, kWakeIdent, EVFILT_USER, EV_ADD | EV_CLEAR, 0, 0, nullptr);
  if (!apply(fd_, &wake, 1)) setup_error_ = errno;
}

Poller::~Poller() {
  if (fd_ >= 0) ::close(fd_);
}

bool Poller::add(int fd) {
  struct kevent write = change(fd, EVFILT_WRITE, EV_ADD | EV_CLEAR);
  if (!apply(fd_, &write, 1)) return false;
  struct kevent read = change(fd, EVFILT_READ, EV_ADD | EV_CLEAR);
  if (apply(fd_, &read, 1)) return true;
  const int err = errno;
  write = change(fd, EVFILT_WRITE, EV_DELETE);
  apply(fd_, &write, 1);
  errno = err;
  return false;
}

// Both filters exist (add() leaves none when it fails), so one call deletes them: a failing
// change would stop the ones after it.
void Poller::forget(int fd) {
  struct kevent both[2] = {change(fd, EVFILT_READ, EV_DELETE), change(fd, EVFILT_WRITE, EV_DELETE)};
  apply(fd_, both, 2);
}

// Level-triggered: every loop watching the shared socket is woken while connections wait
// (kqueue has no exclusive wake-up); those that find none get EAGAIN and go back to waiting.
bool Poller::add_listener(int fd) {
  struct kevent read = change(fd, EVFILT_READ, EV_ADD);
  return apply(fd_, &read, 1);
}

void Poller::forget_listener(int fd) {
  struct kevent read = change(fd, EVFILT_READ, EV_DELETE);
  apply(fd_, &read, 1);
}

int Poller::wait(std::span<PollEvent> into, int timeout_ms) {
  struct kevent events[kEventsPerWait];
  timespec timeout{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000L};
  const int room = int(std::min<size_t>(into.size(), kEventsPerWait));
  int n = ::kevent(fd_, nullptr, 0, events, room, timeout_ms < 0 ? nullptr : &timeout);
  int filled = 0;
  for (int i = 0; i < n; ++i) {
    const struct kevent& ev = events[i];
    if (ev.filter == EVFILT_USER) continue;
    // A change that failed on its own descriptor (EV_ERROR): let its owner find out.
    const bool failed = ev.flags & EV_ERROR;
    // EV_EOF with an error in fflags is a broken connection; without, the peer shut its side
    // (read) or stopped reading (write).
    const bool ended = (ev.flags & EV_EOF) != 0;
    const bool broken = failed || (ended && ev.fflags != 0);
    PollEvent out{.fd = int(ev.ident)};
    if (ev.filter == EVFILT_READ) {
      out.readable = true;
      out.ended = ended || broken;
      out.writable = broken;
    } else if (ev.filter == EVFILT_WRITE) {
      out.writable = true;
      out.readable = broken;
      out.ended = broken;
    } else {
      continue;
    }
    into[size_t(filled++)] = out;
  }
  return filled;
}

void Poller::wake() {
  struct kevent wake;
  EV_SET(&wake, kWakeIdent, EVFILT_USER, 0, NOTE_TRIGGER, 0, nullptr);
  apply(fd_, &wake, 1);
}

}  // namespace net
