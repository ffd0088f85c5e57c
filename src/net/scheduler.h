// The fiber scheduling every loop shares, whatever tells it that a fiber may go on: the pool
// of worker fibers, the queue of those ready to run, and jobs waiting for a fiber. A loop's
// backend parks the running worker and hands it back with make_ready().
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "net/stack.h"
#include "net/worker.h"

namespace net {

class Scheduler {
 public:
  // No more than max_workers fibers at once, busy or pooled: past them a job is refused its
  // fiber just as when the system has none to give. The loops set no limit of their own.
  explicit Scheduler(size_t max_workers = std::numeric_limits<size_t>::max())
      : max_workers_(max_workers) {}
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // On the loop's thread before its first turn; false when the system refuses what switching
  // needs (Windows: making the thread a fiber).
  [[nodiscard]] bool enter();
  // After the last turn: ends every pooled worker.
  void leave();

  // Starts job(ctx) on a pooled fiber at the next turn. The fiber is taken only when the job
  // starts, so a burst of jobs that finish without blocking shares a few fibers. If no fiber
  // can be had then (out of address space), drop(ctx) runs instead.
  void spawn(Job job, void* ctx, Job drop = nullptr) { pending_.push_back({job, drop, ctx}); }
  // Queues a parked worker to run at the next turn.
  void make_ready(Worker* w) { ready_.push_back(w); }
  // From the running worker: back to the loop until someone makes it ready.
  void suspend_running() { switch_to_scheduler(running_); }
  // Puts the running worker behind the others that are ready.
  void reschedule_current();
  Worker* running() const { return running_; }
  // The running worker's stack, or the thread's own off a worker.
  StackBounds running_stack() const;

  // One turn: the workers made ready before it, then the jobs spawned. Fibers that yield now
  // run again only after the loop has looked at I/O.
  void run_ready();
  bool has_queued() const { return !ready_.empty() || !pending_.empty(); }
  // No job is running or parked and nothing is queued.
  bool idle() const { return busy_workers_ == 0 && !has_queued(); }

  // From here on, workers that finish are retired instead of pooled.
  void begin_stopping() { stopping_ = true; }
  bool stopping() const { return stopping_; }

  // The body of every worker fiber: runs its jobs until it is told to quit.
  static void run_jobs(Worker* w);

 private:
  struct PendingJob {
    Job job;
    Job drop;
    void* ctx;
  };

  Worker* take_worker();
  void release_worker(Worker* w);
  void start_pending();

  // The system's half (worker_posix.cpp, worker_windows.cpp).
  [[nodiscard]] Worker* create_worker();
  // After a job: trims what the fiber holds; false when it should not be pooled again.
  [[nodiscard]] bool keep_after_job(Worker* w);
  void resume(Worker* w);
  void switch_to_scheduler(Worker* w);
  // Ends a pooled worker that is suspended between jobs, and frees it.
  void end_worker(Worker* w);
  // Frees a worker whose fiber has left its body for good.
  static void destroy_worker(Worker* w);

  std::vector<Worker*> ready_;
  std::vector<PendingJob> pending_;
  std::vector<PendingJob> pending_batch_;
  std::vector<Worker*> running_batch_;
  std::vector<Worker*> pool_;
  std::vector<Worker*> retiring_;
  Worker* running_ = nullptr;
  size_t busy_workers_ = 0;
  size_t max_workers_;
  bool stopping_ = false;
  SchedulerFiber self_;
};

}  // namespace net
