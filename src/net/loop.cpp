// The event loop: epoll, the ready queue, the fiber pool, idle and lingering descriptors.
#include "net/loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace net {

namespace {

// Runs fibers on one thread: run resumes the ready ones, starts queued jobs on pooled workers,
// then waits in epoll, and dispatch turns reports into fibers or jobs for the next pass. A fiber
// that must wait leaves itself in its descriptor's slot through park_on and switches back to the
// scheduler. The queues and slots take no lock, so they belong to the loop's thread; stop works
// through an atomic flag and the eventfd instead.
thread_local Loop* t_current = nullptr;

// Fibers kept for reuse; a burst beyond this retires the extra ones.
constexpr size_t kMaxPooledWorkers = 256;
constexpr auto kLingerTime = std::chrono::seconds(1);

// The stack is ours (see Stack); boost only places its record at the top.
struct BorrowedStack {
  boost::context::stack_context allocate() { return {}; }
  void deallocate(boost::context::stack_context&) noexcept {}
};

}  // namespace

Loop* Loop::current() {
  return t_current;
}

Loop::Loop() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd_ < 0) {
    setup_error_ = errno;
    return;
  }
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    setup_error_ = errno;
    return;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
}

Loop::~Loop() {
  for (Worker* w : pool_) destroy_worker(w);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
}

Loop::Slot& Loop::slot(int fd) {
  // With 64 slots, descriptor 70 grows the table to 128 and descriptor 300 to 301. Growing may
  // move the slots, so do not hold a reference across a fiber switch or a call with another
  // descriptor.
  if (size_t(fd) >= slots_.size()) slots_.resize(std::max(size_t(fd) + 1, slots_.size() * 2));
  return slots_[size_t(fd)];
}

bool Loop::add(int fd) {
  epoll_event ev{};
  // One edge-triggered watch covers both directions, so parking needs no epoll_ctl. In return a
  // fiber has to read or write until EAGAIN before it parks.
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.fd = fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  reset_slot(fd).registered = true;
  return true;
}

void Loop::remove(int fd) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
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

Worker* Loop::take_worker() {
  Worker* w = nullptr;
  if (!pool_.empty()) {
    w = pool_.back();
    pool_.pop_back();
  } else {
    auto fresh = std::make_unique<Worker>();
    fresh->loop = this;
    fresh->stack = allocate_stack();
    if (!fresh->stack.base) return nullptr;
    fresh->sanitizer_state.tsan_fiber = sanitizer::tsan_create_fiber();
    boost::context::stack_context sctx;
    sctx.sp = fresh->stack.top();
    sctx.size = fresh->stack.usable_size();
    Worker* raw = fresh.get();
    // The function does not run until the first resume. It holds the raw pointer because ownership
    // leaves fresh below, and returning the scheduler's context ends the fiber by switching there.
    fresh->context = boost::context::fiber(
        std::allocator_arg, boost::context::preallocated(sctx.sp, sctx.size, sctx), BorrowedStack{},
        [raw](boost::context::fiber&& scheduler) {
          raw->scheduler = std::move(scheduler);
          worker_main(raw);
          return std::move(raw->scheduler);
        });
    w = fresh.release();
  }
  w->lowest_sp = w->stack.top();
  ++busy_workers_;
  return w;
}

// The fiber must have finished before this: destroying a suspended boost fiber unwinds it on its
// own stack, which free_stack has already given back by the time w is deleted.
void Loop::destroy_worker(Worker* w) {
  sanitizer::tsan_destroy_fiber(w->sanitizer_state.tsan_fiber);
  free_stack(w->stack);
  delete w;
}

// Runs on the worker's own stack, from worker_main, so a surplus worker cannot be freed here. It
// is only marked, and run_ready destroys it after it has switched away.
void Loop::release_worker(Worker* w) {
  --busy_workers_;
  trim_stack(w->stack, w->lowest_sp);
  if (pool_.size() < kMaxPooledWorkers && !stopping_) {
    pool_.push_back(w);
  } else {
    w->quit = true;
    retiring_.push_back(w);
  }
}

void Loop::worker_main(Worker* w) {
  Loop* loop = w->loop;
  sanitizer::finish_switch(w->sanitizer_state, &loop->scheduler_stack_bottom_,
                           &loop->scheduler_stack_size_);
  while (!w->quit) {
    if (Job job = w->job) {
      w->job = nullptr;
      job(w->job_ctx);
      loop->release_worker(w);
    }
    if (w->quit) break;
    loop->switch_to_scheduler(w);
  }
  sanitizer::start_switch(w->sanitizer_state, loop->scheduler_tsan_fiber_,
                          loop->scheduler_stack_bottom_, loop->scheduler_stack_size_, true);
}

void Loop::resume(Worker* w) {
  running_ = w;
  sanitizer::start_switch(sanitizer_state_, w->sanitizer_state.tsan_fiber, w->stack.usable_bottom(),
                          w->stack.usable_size());
  // Returns when the fiber parks or ends. Resuming uses up the context, so the one handed back
  // must be stored for the next time; it is empty once the fiber has ended.
  w->context = std::move(w->context).resume();
  sanitizer::finish_switch(sanitizer_state_);
  running_ = nullptr;
}

void Loop::switch_to_scheduler(Worker* w) {
  w->lowest_sp = std::min(w->lowest_sp, static_cast<const char*>(__builtin_frame_address(0)));
  sanitizer::start_switch(w->sanitizer_state, scheduler_tsan_fiber_, scheduler_stack_bottom_,
                          scheduler_stack_size_);
  w->scheduler = std::move(w->scheduler).resume();
  sanitizer::finish_switch(w->sanitizer_state);
}

void Loop::spawn(Job job, void* ctx, Job drop) {
  pending_.push_back({job, drop, ctx});
}

void Loop::start_pending() {
  // Jobs spawned by the ones started here go into the emptied pending_ and wait for the next pass,
  // so the batch does not change under the loop.
  pending_batch_.swap(pending_);
  for (const PendingJob& p : pending_batch_) {
    Worker* w = take_worker();
    if (!w) {
      if (p.drop) p.drop(p.ctx);
      continue;
    }
    w->job = p.job;
    w->job_ctx = p.ctx;
    resume(w);
  }
  pending_batch_.clear();
}

// Arms one job for the next readable report; dispatch clears it before spawning, so it must be
// armed again each time. A reader parked on the same descriptor goes first and leaves the job
// armed.
void Loop::on_readable(int fd, Job job, Job drop, void* ctx) {
  Slot& s = slot(fd);
  s.idle_job = job;
  s.idle_drop = drop;
  s.idle_ctx = ctx;
}

// Call it on a fiber. False means the loop is stopping, whether it already was or begin_stop woke
// the fiber. A slot has room for one reader and one writer.
bool Loop::park_on(int fd, Ready what) {
  if (stopping_) return false;
  Worker* w = running_;
  Slot& s = slot(fd);
  (what == Ready::read ? s.reader : s.writer) = w;
  switch_to_scheduler(w);
  return !stopping_;
}

void Loop::reschedule_current() {
  Worker* w = running_;
  ready_.push_back(w);
  switch_to_scheduler(w);
}

// Closing a socket with unread input makes TCP send a reset, which can cost the peer the end of
// the answer. So only the sending side is shut, and input is thrown away until the peer closes or
// kLingerTime passes.
void Loop::close_lingering(int fd) {
  ::shutdown(fd, SHUT_WR);
  Slot& s = slot(fd);
  if (!s.registered || stopping_) {
    close(fd);
    return;
  }
  s.reader = s.writer = nullptr;
  s.idle_job = nullptr;
  s.lingering = true;
  // The wait is the same for each record, so they stand in deadline order and the front one
  // expires next.
  lingering_.push_back({std::chrono::steady_clock::now() + kLingerTime, fd, s.generation});
  // Input that was already reported brings no new edge, so it is drained now.
  drain_lingering(fd);
}

void Loop::drain_lingering(int fd) {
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
  while (!lingering_.empty() && (lingering_.front().deadline <= now || stopping_)) {
    Linger l = lingering_.front();
    lingering_.pop_front();
    Slot& s = slot(l.fd);
    // drain_lingering may have closed the descriptor early. Say 9 lingered at generation 4:
    // closing makes it 5, and a new connection on 9 is left alone.
    if (s.lingering && s.generation == l.generation) close(l.fd);
  }
}

bool Loop::add_listener(int fd, Job on_ready, void* ctx) {
  listen_fd_ = fd;
  on_listen_ = on_ready;
  listen_ctx_ = ctx;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLEXCLUSIVE;
  ev.data.fd = fd;
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Loop::pause_listener(std::chrono::milliseconds pause) {
  // The listener is level-triggered, so waiting connections would keep waking the loop during the
  // pause if the watch stayed.
  if (!listener_paused_) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  listener_paused_ = true;
  listener_resume_at_ = std::chrono::steady_clock::now() + pause;
}

int Loop::next_timeout_ms() const {
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::time_point::max();
  if (!lingering_.empty()) next = lingering_.front().deadline;
  if (listener_paused_) next = std::min(next, listener_resume_at_);
  if (next == std::chrono::steady_clock::time_point::max()) return -1;
  // Rounded up: with 0.4 ms left, 0 would make the loop spin until the deadline, while 1 sleeps
  // past it. A deadline gone by gives 0.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
  return int(std::max<std::int64_t>(0, wait.count()));
}

void Loop::dispatch(int fd, std::uint32_t events) {
  if (fd == wake_fd_) {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    return;
  }
  if (fd == listen_fd_) {
    if (!stopping_) on_listen_(listen_ctx_);
    return;
  }
  Slot& s = slot(fd);
  if (s.lingering) {
    drain_lingering(fd);
    return;
  }
  // A hang-up or error wakes both sides, so a parked fiber repeats its call and gets the result
  // from the system.
  bool readable = events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
  bool writable = events & (EPOLLOUT | EPOLLHUP | EPOLLERR);
  // Edge-triggered: this report is the only word of new input a drained reader will get.
  if (readable) s.may_be_readable = true;
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) s.input_ended = true;
  if (readable && s.reader) {
    ready_.push_back(s.reader);
    s.reader = nullptr;
  } else if (readable && s.idle_job) {
    Job job = s.idle_job;
    s.idle_job = nullptr;
    // Without a fiber the connection cannot be served; its owner closes it.
    spawn(job, s.idle_ctx, s.idle_drop);
  }
  if (writable && s.writer) {
    ready_.push_back(s.writer);
    s.writer = nullptr;
  }
}

void Loop::run_ready() {
  // One batch: fibers that yield now run again only after the loop has looked at I/O.
  running_batch_.swap(ready_);
  for (Worker* w : running_batch_) resume(w);
  running_batch_.clear();
  start_pending();
  // Retired workers have already returned from worker_main; only their memory is left.
  for (Worker* w : retiring_) destroy_worker(w);
  retiring_.clear();
}

void Loop::begin_stop() {
  // Set before anything is woken: park_on reads it to return false, and expire_lingering to close
  // lingering descriptors ahead of their deadlines.
  stopping_ = true;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
  for (size_t fd = 0; fd < slots_.size(); ++fd) {
    Slot& s = slots_[fd];
    if (s.reader) ready_.push_back(std::exchange(s.reader, nullptr));
    if (s.writer) ready_.push_back(std::exchange(s.writer, nullptr));
    if (s.idle_job) {
      s.idle_job = nullptr;
      if (s.idle_drop) s.idle_drop(s.idle_ctx);
    }
  }
  expire_lingering();
}

void Loop::run() {
  t_current = this;
  scheduler_tsan_fiber_ = sanitizer::tsan_current_fiber();
  epoll_event events[256];
  for (;;) {
    run_ready();
    if (stop_requested_.load(std::memory_order_acquire) && !stopping_) begin_stop();
    if (stopping_ && busy_workers_ == 0 && ready_.empty() && pending_.empty()) break;
    int timeout = ready_.empty() && pending_.empty() ? next_timeout_ms() : 0;
    int n = ::epoll_wait(epoll_fd_, events, 256, timeout);
    for (int i = 0; i < n; ++i) dispatch(events[i].data.fd, events[i].events);
    expire_lingering();
    if (listener_paused_ && std::chrono::steady_clock::now() >= listener_resume_at_ && !stopping_) {
      listener_paused_ = false;
      // The kernel could not take the watch back: try again shortly rather than stop accepting.
      if (!add_listener(listen_fd_, on_listen_, listen_ctx_))
        pause_listener(std::chrono::milliseconds(5));
    }
  }
  shut_down();
  t_current = nullptr;
}

void Loop::shut_down() {
  for (Worker* w : pool_) {
    // A pooled worker is asleep inside worker_main; this last resume lets it return, as
    // destroy_worker needs.
    w->quit = true;
    resume(w);
    destroy_worker(w);
  }
  pool_.clear();
}

void Loop::stop() {
  // The flag is stored before the write, so the pass that the wake-up starts finds it set.
  stop_requested_.store(true, std::memory_order_release);
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace net
