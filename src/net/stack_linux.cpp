// What Linux tells and takes of stacks: a thread's bounds from its attributes, and the pages
// of a fiber stack given back with MADV_DONTNEED.
#include <pthread.h>
#include <sys/mman.h>

#include "net/stack.h"

namespace net {

StackBounds thread_stack_bounds() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return {};
  void* lowest = nullptr;
  size_t size = 0;
  const bool known = ::pthread_attr_getstack(&attr, &lowest, &size) == 0;
  ::pthread_attr_destroy(&attr);
  if (!known) return {};
  return {static_cast<const char*>(lowest), static_cast<const char*>(lowest) + size};
}

// A private anonymous mapping reads back as zeros afterwards, and its memory is free at once.
void release_stack_pages(char* from, size_t length) {
  ::madvise(from, length, MADV_DONTNEED);
}

}  // namespace net
