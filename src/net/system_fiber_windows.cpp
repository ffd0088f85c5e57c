#include "net/system_fiber_windows.h"

#include <windows.h>

namespace net {

namespace {

// GetCurrentFiber reads the thread information block through a gs-relative load that GCC 12
// takes for an access past an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void* running_fiber() {
  return ::GetCurrentFiber();
}

// The thread information block's StackLimit is the lowest committed page of the running
// stack, which grows down from StackBase.
size_t committed_bytes() {
  auto* tib = reinterpret_cast<const NT_TIB*>(::NtCurrentTeb());
  return size_t(static_cast<const char*>(tib->StackBase) -
                static_cast<const char*>(tib->StackLimit));
}
#pragma GCC diagnostic pop

}  // namespace

size_t committed_stack_bytes() {
  return committed_bytes();
}

void WINAPI WindowsFiber::start(void* self) {
  auto* fiber = static_cast<WindowsFiber*>(self);
  fiber->entry_(fiber->arg_);
}

WindowsFiber::~WindowsFiber() {
  if (handle_) ::DeleteFiber(handle_);
}

bool WindowsFiber::create(Entry entry, void* arg) {
  if (handle_) ::DeleteFiber(handle_);
  // The floating-point state travels with the fiber, so a page's rounding mode is its own.
  entry_ = entry;
  arg_ = arg;
  handle_ = ::CreateFiberEx(kFiberStackCommit, kFiberStackReserve, FIBER_FLAG_FLOAT_SWITCH,
                            &WindowsFiber::start, this);
  return handle_ != nullptr;
}

void WindowsFiber::switch_to() const {
  ::SwitchToFiber(handle_);
}

ThreadFiber::ThreadFiber() {
  if (::IsThreadAFiber()) {
    handle_ = running_fiber();
    return;
  }
  handle_ = ::ConvertThreadToFiberEx(nullptr, FIBER_FLAG_FLOAT_SWITCH);
  converted_ = handle_ != nullptr;
}

ThreadFiber::~ThreadFiber() {
  if (converted_) ::ConvertFiberToThread();
}

void ThreadFiber::switch_to() const {
  ::SwitchToFiber(handle_);
}

}  // namespace net
