// A pooled fiber and the job it runs, and the loop thread's own side of a switch. The job is
// every system's; the fiber is the system's own: boost.context on a stack of ours on Linux
// and macOS (worker_posix.cpp), a Windows fiber there (worker_windows.cpp).
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <optional>

#include "net/system_fiber_windows.h"
#else
#include <boost/context/fiber.hpp>

#include "net/sanitizer.h"
#include "net/stack.h"
#endif

namespace net {

using Job = void (*)(void* ctx);

class Scheduler;

#ifdef _WIN32
struct WorkerFiber {
  WindowsFiber fiber;
  size_t first_commit = 0;  // of its stack, when the fiber first ran
};
struct SchedulerFiber {
  std::optional<ThreadFiber> thread;
};
#else
struct WorkerFiber {
  boost::context::fiber context;    // the worker, while it is suspended
  boost::context::fiber scheduler;  // the loop, while the worker runs
  Stack stack;
  const char* lowest_sp = nullptr;
  sanitizer::SwitchState sanitizer_state;
};
// The loop thread's own stack, as ASan learns it on the first switch.
struct SchedulerFiber {
  sanitizer::SwitchState sanitizer_state;
  const void* stack_bottom = nullptr;
  size_t stack_size = 0;
  void* tsan_fiber = nullptr;
};
#endif

struct Worker {
  Scheduler* scheduler = nullptr;
  Job job = nullptr;
  void* job_ctx = nullptr;
  bool quit = false;  // leave the fiber's body once the job is done
  WorkerFiber fiber;
};

}  // namespace net
