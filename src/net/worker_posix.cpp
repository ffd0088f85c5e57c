// Worker fibers on Linux and macOS: boost.context switching on stacks of our own (net/stack.h),
// with ASan and TSan told of every switch.
#include <algorithm>
#include <memory>

#include "net/scheduler.h"

namespace net {

namespace {

// The stack is ours (see Stack); boost only places its record at the top.
struct BorrowedStack {
  // Neither call touches memory: create_worker supplies the stack through preallocated, and
  // destroy_worker frees it.
  boost::context::stack_context allocate() { return {}; }
  void deallocate(boost::context::stack_context&) noexcept {}
};

}  // namespace

bool Scheduler::enter() {
  self_.tsan_fiber = sanitizer::tsan_current_fiber();
  return true;
}

void Scheduler::leave() {
  for (Worker* w : pool_) end_worker(w);
  pool_.clear();
}

Worker* Scheduler::create_worker() {
  auto fresh = std::make_unique<Worker>();
  fresh->scheduler = this;
  WorkerFiber& f = fresh->fiber;
  f.stack = allocate_stack();
  if (!f.stack.base) return nullptr;
  f.sanitizer_state.tsan_fiber = sanitizer::tsan_create_fiber();
  f.lowest_sp = f.stack.top();
  boost::context::stack_context sctx;
  sctx.sp = f.stack.top();
  sctx.size = f.stack.usable_size();
  Worker* raw = fresh.get();
  // The body first runs at the first resume(); until then only the context exists. It captures the
  // raw address, so the Worker must stay where it is.
  f.context = boost::context::fiber(
      std::allocator_arg, boost::context::preallocated(sctx.sp, sctx.size, sctx), BorrowedStack{},
      [raw](boost::context::fiber&& scheduler) {
        WorkerFiber& me = raw->fiber;
        SchedulerFiber& loop = raw->scheduler->self_;
        me.scheduler = std::move(scheduler);
        // Completes the switch resume() began and records the loop stack's bounds, which the
        // switches back need.
        sanitizer::finish_switch(me.sanitizer_state, &loop.stack_bottom, &loop.stack_size);
        run_jobs(raw);
        sanitizer::start_switch(me.sanitizer_state, loop.tsan_fiber, loop.stack_bottom,
                                loop.stack_size, true);
        // Handing back the loop's context ends this fiber, and resume() is left with an empty one.
        return std::move(me.scheduler);
      });
  return fresh.release();
}

bool Scheduler::keep_after_job(Worker* w) {
  WorkerFiber& f = w->fiber;
  // Trims by the deepest suspension seen, then starts the next job's measure from the top.
  trim_stack(f.stack, f.lowest_sp);
  f.lowest_sp = f.stack.top();
  return true;
}

void Scheduler::resume(Worker* w) {
  running_ = w;
  WorkerFiber& f = w->fiber;
  sanitizer::start_switch(self_.sanitizer_state, f.sanitizer_state.tsan_fiber,
                          f.stack.usable_bottom(), f.stack.usable_size());
  // Resuming consumes the context, so the one returned at the next suspension must be stored.
  f.context = std::move(f.context).resume();
  sanitizer::finish_switch(self_.sanitizer_state);
  running_ = nullptr;
}

void Scheduler::switch_to_scheduler(Worker* w) {
  WorkerFiber& f = w->fiber;
  // Stacks grow down: suspensions at top-2000, top-9000 and top-500 leave top-9000.
  f.lowest_sp = std::min(f.lowest_sp, static_cast<const char*>(__builtin_frame_address(0)));
  sanitizer::start_switch(f.sanitizer_state, self_.tsan_fiber, self_.stack_bottom,
                          self_.stack_size);
  f.scheduler = std::move(f.scheduler).resume();
  sanitizer::finish_switch(f.sanitizer_state);
}

// quit is set first so that the resumed body finishes; only then is its stack free to release.
void Scheduler::end_worker(Worker* w) {
  w->quit = true;
  resume(w);
  destroy_worker(w);
}

void Scheduler::destroy_worker(Worker* w) {
  // The fiber must have ended: deleting a suspended context would unwind it on a freed stack.
  sanitizer::tsan_destroy_fiber(w->fiber.sanitizer_state.tsan_fiber);
  free_stack(w->fiber.stack);
  delete w;
}

StackBounds Scheduler::running_stack() const {
  if (!running_) return thread_stack_bounds();
  const Stack& s = running_->fiber.stack;
  return {s.usable_bottom(), s.top()};
}

}  // namespace net
