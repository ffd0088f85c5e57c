// Worker fibers on Windows: the system's own fibers, each with a stack it reserves and commits.
#include <memory>

#include "net/scheduler.h"

namespace net {

namespace {

void fiber_main(void* worker);

}  // namespace

bool Scheduler::enter() {
  self_.thread.emplace();
  if (self_.thread->valid()) return true;
  self_.thread.reset();
  return false;
}

// The thread stops being a fiber once no fiber of its own is left.
void Scheduler::leave() {
  for (Worker* w : pool_) end_worker(w);
  pool_.clear();
  self_.thread.reset();
}

Worker* Scheduler::create_worker() {
  auto fresh = std::make_unique<Worker>();
  fresh->scheduler = this;
  if (!fresh->fiber.fiber.create(fiber_main, fresh.get())) return nullptr;
  return fresh.release();
}

// A fiber whose stack grew deep is retired rather than pooled: Windows never takes back the
// pages a stack has committed, deleting the fiber frees them with their commit. Measured
// against the fiber's first commit, since Wine commits a fiber's whole stack at once; there
// the pages it touched below the kept top are given back instead, as on Linux. Runs on the
// worker's own fiber, near the top of its stack.
bool Scheduler::keep_after_job(Worker* w) {
  if (committed_stack_bytes() > w->fiber.first_commit + kStackKeep) return false;
  return release_stack_below(kStackKeep);
}

void Scheduler::resume(Worker* w) {
  running_ = w;
  w->fiber.fiber.switch_to();
  running_ = nullptr;
}

void Scheduler::switch_to_scheduler(Worker*) {
  self_.thread->switch_to();
}

// A pooled Windows fiber is simply deleted: it never has to unwind, it only sits in a switch.
void Scheduler::end_worker(Worker* w) {
  destroy_worker(w);
}

void Scheduler::destroy_worker(Worker* w) {
  delete w;
}

// The thread information block names the running fiber's stack, so the thread's lookup is
// also the fiber's.
StackBounds Scheduler::running_stack() const {
  return thread_stack_bounds();
}

namespace {

// A fiber must never return; a retired one is switched away from for good and deleted.
void fiber_main(void* worker) {
  auto* w = static_cast<Worker*>(worker);
  w->fiber.first_commit = committed_stack_bytes();
  Scheduler::run_jobs(w);
  for (;;) w->scheduler->suspend_running();
}

}  // namespace

}  // namespace net
