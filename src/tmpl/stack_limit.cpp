// The stack's bottom is asked for only once recursion goes a little way down: on Linux the
// system reads the main thread's from the process's memory map, too slow to pay per page.
#include "tmpl/stack_limit.h"

#include "tmpl/stack_bottom.h"

namespace tmpl {
namespace {

// Room left below the deepest check for what runs between two checks: a builtin, a write to
// the sink (a send, or a switch away from the fiber), the formatting of an error. Instrumented
// builds need several times a plain build's frames; this covers them with room to spare, and
// the guard pages at the bottom of a Windows stack reservation, which cannot be committed.
constexpr std::uintptr_t kMargin = 256 * 1024;
// Pages nesting less deep than this below where execution began never look the stack up.
constexpr std::uintptr_t kProbeDepth = 16 * 1024;

std::uintptr_t floor_above(std::uintptr_t bottom) {
  return bottom == 0 ? 0 : bottom + kMargin;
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
