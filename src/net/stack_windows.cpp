// Windows: a worker's stack belongs to its fiber (net/system_fiber_windows.h), reserved and
// committed by the system, so only the lookup of the running stack is needed here. The thread
// information block holds the running fiber's limits, so this also names a fiber's stack.
#include <windows.h>

#include "net/stack.h"

namespace net {

StackBounds thread_stack_bounds() {
  ULONG_PTR lowest = 0;
  ULONG_PTR highest = 0;
  ::GetCurrentThreadStackLimits(&lowest, &highest);
  if (lowest == 0 || highest <= lowest) return {};
  return {reinterpret_cast<const char*>(lowest), reinterpret_cast<const char*>(highest)};
}

}  // namespace net
