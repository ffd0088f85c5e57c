// The worker pool, the ready queue and the jobs waiting for a fiber.
#include "net/scheduler.h"

#include <memory>

namespace net {

namespace {

// Fibers kept for reuse; a burst beyond this retires the extra ones.
constexpr size_t kMaxPooledWorkers = 256;

}  // namespace

Scheduler::~Scheduler() {
  // Only a loop that never ran, or one that left, gets here: no fiber is suspended mid-job.
  for (Worker* w : retiring_) destroy_worker(w);
  for (Worker* w : pool_) destroy_worker(w);
}

Worker* Scheduler::take_worker() {
  Worker* w = nullptr;
  if (!pool_.empty()) {
    w = pool_.back();
    pool_.pop_back();
  } else {
    // With the pool empty, the busy fibers are all there are.
    if (busy_workers_ >= max_workers_) return nullptr;
    w = create_worker();
    if (!w) return nullptr;
  }
  ++busy_workers_;
  return w;
}

void Scheduler::release_worker(Worker* w) {
  --busy_workers_;
  if (keep_after_job(w) && pool_.size() < kMaxPooledWorkers && !stopping_) {
    pool_.push_back(w);
  } else {
    w->quit = true;
    retiring_.push_back(w);
  }
}

void Scheduler::run_jobs(Worker* w) {
  Scheduler* s = w->scheduler;
  while (!w->quit) {
    if (Job job = w->job) {
      w->job = nullptr;
      job(w->job_ctx);
      s->release_worker(w);
    }
    if (w->quit) break;
    s->switch_to_scheduler(w);
  }
}

void Scheduler::start_pending() {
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

void Scheduler::reschedule_current() {
  Worker* w = running_;
  ready_.push_back(w);
  switch_to_scheduler(w);
}

void Scheduler::run_ready() {
  running_batch_.swap(ready_);
  for (Worker* w : running_batch_) resume(w);
  running_batch_.clear();
  start_pending();
  // Retired workers have left their body for good; only their memory is left.
  for (Worker* w : retiring_) destroy_worker(w);
  retiring_.clear();
}

}  // namespace net
