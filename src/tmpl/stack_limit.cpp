// The thread's stack bottom is asked for only once recursion goes a little way down: for the
// main thread the system reads it from the process's memory map, too slow to pay per page.
#include "tmpl/stack_limit.h"

#include <pthread.h>

#include <cstddef>

namespace tmpl {
namespace {

// Room left below the deepest check for what runs between two checks: a builtin, a write to
// the sink (a send, or a switch away from the fiber), the formatting of an error. Instrumented
// builds need several times a plain build's frames; this covers them with room to spare.
constexpr std::uintptr_t kMargin = 256 * 1024;
// Pages nesting less deep than this below where execution began never look the stack up.
constexpr std::uintptr_t kProbeDepth = 16 * 1024;

std::uintptr_t floor_above(std::uintptr_t bottom) {
  return bottom == 0 ? 0 : bottom + kMargin;
}

// The running thread's lowest usable stack address, if `frame` lies on that stack; 0 if the
// system cannot say, or when running on another stack (a fiber whose caller gave no bottom).
std::uintptr_t thread_stack_bottom(std::uintptr_t frame) {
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

}  // namespace

StackLimit::StackLimit(const void* bottom) {
  if (bottom != nullptr) {
    floor_ = floor_above(reinterpret_cast<std::uintptr_t>(bottom));
    bottom_known_ = true;
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  floor_ = start > kProbeDepth ? start - kProbeDepth : 0;
}

[[gnu::noinline, gnu::cold]] bool StackLimit::settle(std::uintptr_t frame) {
  if (bottom_known_) return false;
  bottom_known_ = true;
  floor_ = floor_above(thread_stack_bottom(frame));
  return frame >= floor_;
}

}  // namespace tmpl
