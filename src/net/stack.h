// Fiber stacks: a large reservation of address space with a guard page below it. Pages are
// committed only as the fiber touches them, and given back by trim() when a fiber returns to
// the pool, so deep template recursion is possible without idle fibers holding memory.
#pragma once

#include <cstddef>

namespace net {

struct Stack {
  char* base = nullptr;  // lowest address, the guard page
  size_t size = 0;       // whole mapping, guard included

  char* top() const { return base + size; }
  char* usable_bottom() const;  // just above the guard page
  size_t usable_size() const;
};

// Reserves a stack (falls back to smaller reservations when the system refuses a large one).
// Returns an empty Stack on failure.
[[nodiscard]] Stack allocate_stack();
void free_stack(Stack& s);

// Gives back the pages below `keep` bytes from the top, if the fiber reached below them.
void trim_stack(const Stack& s, const char* lowest_sp_seen);
// Gives the system back the memory behind [from, from + length) of a stack mapping, keeping
// the addresses mapped for the fiber to grow into again (stack_linux.cpp, stack_macos.cpp).
void release_stack_pages(char* from, size_t length);

// Bytes of stack kept committed across jobs.
constexpr size_t kStackKeep = 256 * 1024;

// Where a running computation's stack lies, for code that measures how deep it may recurse.
struct StackBounds {
  const char* lowest = nullptr;  // lowest usable address; null when the system cannot say
  const char* highest = nullptr;
};

// The calling thread's own stack (not a fiber's), as the system reports it.
StackBounds thread_stack_bounds();

}  // namespace net
