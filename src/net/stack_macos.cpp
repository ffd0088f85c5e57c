// What macOS tells and takes of stacks: a thread's bounds from pthread_get_stackaddr_np (the
// top: stacks grow down) and its size, and the pages of a fiber stack given back.
#include <pthread.h>
#include <sys/mman.h>

#include "net/stack.h"

namespace net {

StackBounds thread_stack_bounds() {
  pthread_t self = ::pthread_self();
  const char* top = static_cast<const char*>(::pthread_get_stackaddr_np(self));
  size_t size = ::pthread_get_stacksize_np(self);
  if (!top || size == 0) return {};
  return {top - size, top};
}

// MADV_DONTNEED on macOS only marks pages as unlikely to be used: they stay resident and
// counted against the process. A fresh anonymous mapping laid over the range with MAP_FIXED
// replaces the old pages, which the system frees at once (MADV_FREE_REUSABLE would too, but
// asks for MADV_FREE_REUSE before reuse to keep the accounting right). On failure the old
// pages simply stay.
void release_stack_pages(char* from, size_t length) {
  ::mmap(from, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

}  // namespace net
