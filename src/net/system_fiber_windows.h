// Windows fibers for the loop's workers. Boost.Context's assembly switch cannot be used there
// (MinGW builds of it end the process on an exception thrown inside a fiber), so each worker
// is a fiber of the system's own: a stack reserved large and committed as it grows, switched
// with SwitchToFiber, which also keeps the thread information block's stack limits current.
#pragma once

#include <cstddef>

namespace net {

// Address space reserved for each fiber's stack: room for the deepest page the template engine
// lets run (100000 nested calls take a few hundred MiB). Only the pages touched are committed.
constexpr size_t kFiberStackReserve = size_t(1) << 30;
// Committed when the fiber is made; the rest is committed by the system as the stack grows.
constexpr size_t kFiberStackCommit = 64 * 1024;

class WindowsFiber {
 public:
  // Runs on the new fiber. It must never return (that would end the thread): it ends by
  // switching to another fiber for good.
  using Entry = void (*)(void* arg);

  WindowsFiber() = default;
  // Not movable either: the fiber's start routine holds its address.
  WindowsFiber(const WindowsFiber&) = delete;
  WindowsFiber& operator=(const WindowsFiber&) = delete;
  // Frees the stack; never call it on the running fiber.
  ~WindowsFiber();

  // False when the system refuses the fiber (out of address space or memory).
  [[nodiscard]] bool create(Entry entry, void* arg);
  bool valid() const { return handle_ != nullptr; }

  // Switches the calling fiber to this one; returns when something switches back.
  void switch_to() const;

 private:
  static void __stdcall start(void* self);

  void* handle_ = nullptr;
  Entry entry_ = nullptr;
  void* arg_ = nullptr;
};

// Bytes of the running fiber's (or thread's) stack the system has committed so far. A stack
// stays committed as deep as it once grew until its fiber is deleted.
size_t committed_stack_bytes();

// Gives the system back the memory behind the running stack's committed pages below the
// `keep` bytes at its top, if the stack has been below them; they stay committed and read as
// zeros, as the guard page below them stays where it is. Call it near the stack's top. False
// when the system took the pages but would not commit them again: the stack must then never
// reach below `keep` any more, so its fiber has to be retired.
[[nodiscard]] bool release_stack_below(size_t keep);

// The calling thread as a fiber, for as long as this lives, so it can switch to others and
// they back to it. A thread that is a fiber already stays one afterwards.
class ThreadFiber {
 public:
  ThreadFiber();
  ThreadFiber(const ThreadFiber&) = delete;
  ThreadFiber& operator=(const ThreadFiber&) = delete;
  ~ThreadFiber();

  // False when the system refused to make the thread a fiber.
  bool valid() const { return handle_ != nullptr; }
  void switch_to() const;

 private:
  void* handle_ = nullptr;
  bool converted_ = false;
};

}  // namespace net
