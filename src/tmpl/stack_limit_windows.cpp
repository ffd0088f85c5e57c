// Windows: the running stack's limits come from the thread's information block, which a fiber
// switch updates too, so the lookup is cheap and also right on a fiber whose caller gave no
// bottom. It is still made only once recursion goes a little way down, as on Linux.
#include "tmpl/stack_limit.h"

#include <windows.h>

namespace tmpl {
namespace {

// Room left below the deepest check for what runs between two checks: a builtin, a write to
// the sink (a send, or a switch away from the fiber), the formatting of an error. It also
// covers the guard pages at the bottom of the reservation, which cannot be committed.
constexpr std::uintptr_t kMargin = 256 * 1024;
// Pages nesting less deep than this below where execution began never look the stack up.
constexpr std::uintptr_t kProbeDepth = 16 * 1024;

std::uintptr_t floor_above(std::uintptr_t bottom) {
  return bottom == 0 ? 0 : bottom + kMargin;
}

// The running stack's lowest address, if `frame` lies on it; 0 otherwise.
std::uintptr_t running_stack_bottom(std::uintptr_t frame) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  if (frame < low || frame >= high) return 0;
  return low;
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
  floor_ = floor_above(running_stack_bottom(frame));
  return frame >= floor_;
}

}  // namespace tmpl
