// The floor from the bottom the caller names, or, when it names none, from a modest depth
// below where execution began: the engine asks the system nothing, so it runs the same on
// every system and on any stack.
#include "tmpl/stack_limit.h"

namespace tmpl {
namespace {

// Room left below the deepest check for what runs between two checks: a builtin, a write to
// the sink (a send, or a switch away from the fiber), the formatting of an error. Instrumented
// builds need several times a plain build's frames; this covers them with room to spare, and
// the guard pages at the bottom of a Windows stack reservation, which cannot be committed.
constexpr std::uintptr_t kMargin = 256 * 1024;
// With no bottom named, how far below where execution began nesting may go: any thread's
// stack has this much to spare and more (a macOS secondary thread's whole stack is 512 KiB),
// and ordinary pages nest far less deep. Deep pages need their caller to name the bottom.
constexpr std::uintptr_t kUnknownStackDepth = 64 * 1024;

}  // namespace

StackLimit::StackLimit(const void* bottom) {
  if (bottom != nullptr) {
    floor_ = reinterpret_cast<std::uintptr_t>(bottom) + kMargin;
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  floor_ = start > kUnknownStackDepth ? start - kUnknownStackDepth : 0;
}

}  // namespace tmpl
