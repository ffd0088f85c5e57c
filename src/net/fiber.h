// The one thing the event layer offers the layers above: park the running fiber until a
// descriptor is ready, or let the loop's other fibers run. Off a fiber (a plain thread, as in
// tests) both fall back to blocking behaviour, so code above is written in a blocking style.
#pragma once

#include <cstdint>

#include "net/stack.h"

namespace net {

enum class Ready : std::uint8_t { read = 1, write = 2 };

// Returns when fd is readable/writable (or has an error or hang-up pending); false when the
// loop is shutting down and the caller should give up.
[[nodiscard]] bool wait_for_fd(int fd, Ready what);

// Reschedules the running fiber behind the others that are ready; for long computations.
void yield();

// The stack the caller runs on: its fiber's on a loop, the thread's own elsewhere.
StackBounds current_stack_bounds();

}  // namespace net
