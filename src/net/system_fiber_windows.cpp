#include "net/system_fiber_windows.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace net {

namespace {

// GetCurrentFiber and NtCurrentTeb read the thread information block through a gs-relative
// load that GCC 12 takes for an access past an empty array.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
void* running_fiber() {
  return ::GetCurrentFiber();
}

const NT_TIB& running_stack() {
  return *reinterpret_cast<const NT_TIB*>(::NtCurrentTeb());
}
#pragma GCC diagnostic pop

constexpr size_t kPage = 4096;

// Whether the page at `address` is in the process's working set, holding memory.
bool in_memory(const void* address) {
  PSAPI_WORKING_SET_EX_INFORMATION page{};
  page.VirtualAddress = const_cast<void*>(address);
  if (!::QueryWorkingSetEx(::GetCurrentProcess(), &page, sizeof page)) return true;
  return page.VirtualAttributes.Valid != 0;
}

}  // namespace

// The thread information block's StackLimit is the lowest committed page of the running
// stack, which grows down from StackBase.
size_t committed_stack_bytes() {
  const NT_TIB& tib = running_stack();
  return size_t(static_cast<const char*>(tib.StackBase) - static_cast<const char*>(tib.StackLimit));
}

// Windows commits a stack as it grows, so below `keep` there is at most what the fiber was
// made with; Wine commits the whole reserve at once and keeps every page once touched, which
// this is for. A stack grows a page at a time (a frame larger than a page touches each of its
// pages in turn, as the guard page requires), so the page right below `keep` is in memory
// whenever a lower one was touched: one query tells, and a fiber that stayed above costs no
// more. Decommitting and committing again is what frees the memory on both: the pages read
// as zeros afterwards, and their commit is the same as before.
bool release_stack_below(size_t keep) {
  const NT_TIB& tib = running_stack();
  char* const keep_from = static_cast<char*>(tib.StackBase) - keep;
  char* const lowest = static_cast<char*>(tib.StackLimit);
  if (lowest >= keep_from || !in_memory(keep_from - kPage)) return true;
  const size_t length = size_t(keep_from - lowest);
  if (!::VirtualFree(lowest, length, MEM_DECOMMIT)) return true;
  return ::VirtualAlloc(lowest, length, MEM_COMMIT, PAGE_READWRITE) != nullptr;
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
