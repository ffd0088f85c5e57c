// A readiness event loop: one thread, one poller (epoll or kqueue), and the scheduler's fibers
// running jobs. A descriptor is registered once (edge-triggered); a fiber parks on it with
// wait_for_fd. An idle descriptor holds no fiber: on_readable() remembers a job to start when
// bytes arrive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "net/fiber.h"
#include "net/poller.h"
#include "net/scheduler.h"

namespace net {

class Loop {
 public:
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The loop running on this thread, or null.
  static Loop* current();

  // The errno that kept the loop from being set up (say, out of descriptors), or 0. Such a
  // loop must not run: it would spin on a descriptor it does not have.
  int setup_error() const { return poller_.setup_error(); }

  // Registers fd with this loop (edge-triggered, read and write). Call on the loop's thread.
  [[nodiscard]] bool add(int fd);
  // Forgets fd; call before closing it.
  void remove(int fd);
  // Forgets fd and closes it.
  void close(int fd);

  // Starts job(ctx) on a pooled fiber at the next turn of the loop. The fiber is taken only
  // when the job starts, so a burst of jobs that finish without blocking shares a few fibers.
  // If no fiber can be had then (out of address space), drop(ctx) runs instead.
  void spawn(Job job, void* ctx, Job drop = nullptr) { scheduler_.spawn(job, ctx, drop); }
  // Starts job(ctx) on a pooled fiber once fd becomes readable. At shutdown, drop(ctx) is
  // called instead for every descriptor still waiting.
  void on_readable(int fd, Job job, Job drop, void* ctx);

  // A reader that has emptied fd's input (a read came back short or with EAGAIN) says so;
  // until the poller next reports fd readable, may_be_readable(fd) is false and a read would only
  // return EAGAIN. Once the peer has shut its side, the end of the stream may still wait
  // behind the data with no report to come, so the descriptor stays readable.
  void drained(int fd) {
    Slot& s = slot(fd);
    s.may_be_readable = s.input_ended;
  }
  bool may_be_readable(int fd) { return slot(fd).may_be_readable; }
  // Whether the poller has reported that the peer shut its side of fd or the connection broke.
  bool input_ended(int fd) { return slot(fd).input_ended; }

  // Shuts down the write side, then discards input until the peer closes or kLingerTime
  // passes, and closes fd: the peer reads our last answer instead of a reset.
  void close_lingering(int fd);

  // A level-triggered listening socket shared with other loops; on_ready runs on the loop
  // itself (not a fiber) when a connection may be accepted.
  [[nodiscard]] bool add_listener(int fd, Job on_ready, void* ctx);
  // Stops watching the listener for `pause` (accept back-off).
  void pause_listener(std::chrono::milliseconds pause);

  // Runs until stop(); then ends every connection and returns.
  void run();
  // Callable from any thread.
  void stop();
  bool stopping() const { return scheduler_.stopping(); }

  // Used by wait_for_fd / yield on the running worker.
  [[nodiscard]] bool park_on(int fd, Ready what);
  void reschedule_current() { scheduler_.reschedule_current(); }
  Worker* running() const { return scheduler_.running(); }
  StackBounds running_stack() const { return scheduler_.running_stack(); }

 private:
  struct Slot {
    Worker* reader = nullptr;
    Worker* writer = nullptr;
    Job idle_job = nullptr;
    Job idle_drop = nullptr;
    void* idle_ctx = nullptr;
    bool registered = false;
    bool lingering = false;
    bool may_be_readable = true;
    bool input_ended = false;
    std::uint32_t generation = 0;
  };
  struct Linger {
    std::chrono::steady_clock::time_point deadline;
    int fd;
    std::uint32_t generation;
  };

  // Asked several times for every read: the common case stays inline, the growth does not.
  Slot& slot(int fd) {
    if (size_t(fd) >= slots_.size()) grow_slots(fd);
    return slots_[size_t(fd)];
  }
  void grow_slots(int fd);
  Slot& reset_slot(int fd);
  void dispatch(const PollEvent& e);
  void drain_lingering(int fd);
  void expire_lingering();
  void resume_listener();
  int next_timeout_ms() const;
  void begin_stop();

  Poller poller_;
  Scheduler scheduler_;
  int listen_fd_ = -1;
  Job on_listen_ = nullptr;
  void* listen_ctx_ = nullptr;
  bool listener_paused_ = false;
  std::chrono::steady_clock::time_point listener_resume_at_{};

  std::vector<Slot> slots_;
  std::deque<Linger> lingering_;
  std::atomic<bool> stop_requested_{false};
};

}  // namespace net
