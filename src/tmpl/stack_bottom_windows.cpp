// Windows: the limits come from the thread's information block, which a fiber switch updates
// too, so the answer is also right on a fiber whose caller gave no bottom.
#include <windows.h>

#include "tmpl/stack_bottom.h"

namespace tmpl {

std::uintptr_t running_stack_bottom(std::uintptr_t frame) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  if (frame < low || frame >= high) return 0;
  return low;
}

}  // namespace tmpl
