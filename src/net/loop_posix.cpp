// The readiness loop: slots of registered descriptors, idle and lingering connections, the
// shared listener and its back-off, over the poller and the scheduler.
#include "net/loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace net {

namespace {

// Set only while run() is executing on this thread, so current() is null before and after it.
thread_local Loop* t_current = nullptr;

constexpr size_t kEventsPerWait = 256;

}  // namespace

Loop* Loop::current() {
  return t_current;
}

Loop::Loop() = default;
Loop::~Loop() = default;

void Loop::grow_slots(int fd) {
  // At least doubling keeps repeated growth cheap: with 8 slots, fd 8 gives 16 and fd 40 gives 41.
  // Growth moves the slots, so a Slot& must not be kept across anything that may add a larger
  // descriptor.
  slots_.resize(std::max(size_t(fd) + 1, slots_.size() * 2));
}

bool Loop::add(int fd) {
  if (!poller_.add(fd)) return false;
  reset_slot(fd).registered = true;
  return true;
}

void Loop::remove(int fd) {
  if (slot(fd).registered) poller_.forget(fd);
  // Parked workers are dropped from the slot without being woken.
  reset_slot(fd);
}

void Loop::close(int fd) {
  remove(fd);
  ::close(fd);
}

// A fresh slot of a new generation, so a lingering record of the descriptor's last use no
// longer matches it.
Loop::Slot& Loop::reset_slot(int fd) {
  Slot& s = slot(fd);
  std::uint32_t generation = s.generation + 1;
  s = Slot{};
  s.generation = generation;
  return s;
}

void Loop::on_readable(int fd, Job job, Job drop, void* ctx) {
  Slot& s = slot(fd);
  s.idle_job = job;
  s.idle_drop = drop;
  s.idle_ctx = ctx;
}

bool Loop::park_on(int fd, Ready what) {
  // begin_stop() wakes parked fibers only once; one that parked after it could wait forever and
  // keep run() from ending.
  if (stopping()) return false;
  Slot& s = slot(fd);
  (what == Ready::read ? s.reader : s.writer) = scheduler_.running();
  scheduler_.suspend_running();
  // The wake-up may have come from begin_stop() instead of the poller, so the state is asked
  // again.
  return !stopping();
}

void Loop::close_lingering(int fd) {
  ::shutdown(fd, SHUT_WR);
  Slot& s = slot(fd);
  if (!s.registered || stopping()) {
    close(fd);
    return;
  }
  s.reader = s.writer = nullptr;
  s.idle_job = nullptr;
  s.lingering = true;
  // Every record gets the same kLingerTime and goes to the back, so the front has the earliest
  // deadline; expire_lingering() and next_timeout_ms() rely on that.
  lingering_.push_back({std::chrono::steady_clock::now() + kLingerTime, fd, s.generation});
  // Input already reported brings no second edge, so it is read now. This may close fd at once and
  // leave its record behind in lingering_.
  drain_lingering(fd);
}

void Loop::drain_lingering(int fd) {
  // The bytes are never looked at, so one buffer per thread serves all descriptors and keeps 16 KB
  // off the caller's stack.
  static thread_local char sink[16384];
  for (;;) {
    ssize_t n = ::read(fd, sink, sizeof sink);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    close(fd);
    return;
  }
}

void Loop::expire_lingering() {
  auto now = std::chrono::steady_clock::now();
  while (!lingering_.empty() && (lingering_.front().deadline <= now || stopping())) {
    Linger l = lingering_.front();
    lingering_.pop_front();
    Slot& s = slot(l.fd);
    // If fd 7 lingered at generation 4, closing it makes that 5 and adding its successor 6, so the
    // old record cannot close the new connection.
    if (s.lingering && s.generation == l.generation) close(l.fd);
  }
}

bool Loop::add_listener(int fd, Job on_ready, void* ctx) {
  listen_fd_ = fd;
  on_listen_ = on_ready;
  listen_ctx_ = ctx;
  return poller_.add_listener(fd);
}

void Loop::pause_listener(std::chrono::milliseconds pause) {
  // Pausing again while paused only moves the resume time.
  if (!listener_paused_) poller_.forget_listener(listen_fd_);
  listener_paused_ = true;
  listener_resume_at_ = std::chrono::steady_clock::now() + pause;
}

void Loop::resume_listener() {
  if (!listener_paused_ || stopping() || std::chrono::steady_clock::now() < listener_resume_at_)
    return;
  listener_paused_ = false;
  // The system could not take the watch back: try again shortly rather than stop accepting.
  if (!poller_.add_listener(listen_fd_)) pause_listener(std::chrono::milliseconds(5));
}

int Loop::next_timeout_ms() const {
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::time_point::max();
  if (!lingering_.empty()) next = lingering_.front().deadline;
  if (listener_paused_) next = std::min(next, listener_resume_at_);
  if (next == std::chrono::steady_clock::time_point::max()) return -1;
  // Rounded up: 0.4 ms left waits 1 ms, where 0 would spin until the deadline. A deadline already
  // past goes negative and becomes 0.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
  return int(std::max<std::int64_t>(0, wait.count()));
}

void Loop::dispatch(const PollEvent& e) {
  if (e.fd == listen_fd_) {
    if (!stopping()) on_listen_(listen_ctx_);
    return;
  }
  Slot& s = slot(e.fd);
  if (s.lingering) {
    drain_lingering(e.fd);
    return;
  }
  // Edge-triggered: this report is the only word of new input a drained reader will get.
  if (e.readable) s.may_be_readable = true;
  if (e.ended) s.input_ended = true;
  if (e.readable && s.reader) {
    scheduler_.make_ready(std::exchange(s.reader, nullptr));
  } else if (e.readable && s.idle_job) {
    // Taken out of the slot, so it starts once; on_readable() must be called again for another
    // start.
    Job job = std::exchange(s.idle_job, nullptr);
    // Without a fiber the connection cannot be served; its owner closes it.
    scheduler_.spawn(job, s.idle_ctx, s.idle_drop);
  }
  if (e.writable && s.writer) scheduler_.make_ready(std::exchange(s.writer, nullptr));
}

void Loop::begin_stop() {
  // Comes first, so that the fibers woken below see stopping() and park_on() returns false to
  // them.
  scheduler_.begin_stopping();
  if (!listener_paused_ && listen_fd_ >= 0) poller_.forget_listener(listen_fd_);
  for (Slot& s : slots_) {
    if (s.reader) scheduler_.make_ready(std::exchange(s.reader, nullptr));
    if (s.writer) scheduler_.make_ready(std::exchange(s.writer, nullptr));
    if (s.idle_job) {
      s.idle_job = nullptr;
      // The drop must not make slots_ grow, as this loop is iterating over it.
      if (s.idle_drop) s.idle_drop(s.idle_ctx);
    }
  }
  expire_lingering();
}

void Loop::run() {
  if (!scheduler_.enter()) return;
  t_current = this;
  PollEvent events[kEventsPerWait];
  for (;;) {
    scheduler_.run_ready();
    if (stop_requested_.load(std::memory_order_acquire) && !stopping()) begin_stop();
    if (stopping() && scheduler_.idle()) break;
    // With fibers queued the poller is still asked, but without waiting, so neither side starves
    // the other.
    int timeout = scheduler_.has_queued() ? 0 : next_timeout_ms();
    int n = poller_.wait(events, timeout);
    for (int i = 0; i < n; ++i) dispatch(events[i]);
    expire_lingering();
    resume_listener();
  }
  scheduler_.leave();
  t_current = nullptr;
}

void Loop::stop() {
  // Stored before the wake-up, which also ends a wait not yet begun, so a stop between run()'s
  // check and its wait is not lost.
  stop_requested_.store(true, std::memory_order_release);
  poller_.wake();
}

}  // namespace net
