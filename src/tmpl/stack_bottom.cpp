// Linux: the thread's own stack, which for the main thread the system reads from the process's
// memory map, so it is asked for only when recursion goes a little way down.
#include "tmpl/stack_bottom.h"

#include <pthread.h>

#include <cstddef>

namespace tmpl {

std::uintptr_t running_stack_bottom(std::uintptr_t frame) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  const auto bottom = reinterpret_cast<std::uintptr_t>(low);
  if (!known || frame < bottom || frame - bottom >= size) return 0;
  return bottom;
}

}  // namespace tmpl
