// yield and the stack bounds on Windows. Waiting on a socket is the stream's own business
// there (an overlapped operation and its completion), so wait_for_fd has no Windows form.
#include "net/fiber.h"
#include "net/loop.h"

namespace net {

void yield() {
  Loop* loop = Loop::current();
  if (loop && loop->running()) loop->reschedule_current();
}

// The thread information block names the running fiber's stack (see worker_windows.cpp).
StackBounds current_stack_bounds() {
  return thread_stack_bounds();
}

}  // namespace net
