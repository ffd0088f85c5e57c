// wait_for_fd and yield: on a loop's fiber they park it, elsewhere they block. The stack
// bounds likewise name the fiber's stack on a loop, the thread's elsewhere.
#include "net/fiber.h"

#include <poll.h>

#include "net/loop.h"

namespace net {

bool wait_for_fd(int fd, Ready what) {
  Loop* loop = Loop::current();
  if (loop && loop->running()) return loop->park_on(fd, what);
  pollfd p{fd, short(what == Ready::read ? POLLIN : POLLOUT), 0};
  ::poll(&p, 1, -1);
  return true;
}

void yield() {
  Loop* loop = Loop::current();
  if (loop && loop->running()) loop->reschedule_current();
}

StackBounds current_stack_bounds() {
  Loop* loop = Loop::current();
  return loop ? loop->running_stack() : thread_stack_bounds();
}

}  // namespace net
