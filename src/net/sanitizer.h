// Tells ASan and TSan about fiber switches, so they track the right stack. No-ops otherwise.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TALVORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVORA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TALVORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALVORA_TSAN 1
#endif
#endif

#ifdef TALVORA_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef TALVORA_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace net::sanitizer {

#ifdef TALVORA_ASAN
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif

// Per-context bookkeeping for one side of a switch.
struct SwitchState {
  void* asan_fake_stack = nullptr;
  void* tsan_fiber = nullptr;
};

inline void* tsan_create_fiber() {
#ifdef TALVORA_TSAN
  return __tsan_create_fiber(0);
#else
  return nullptr;
#endif
}

inline void* tsan_current_fiber() {
#ifdef TALVORA_TSAN
  return __tsan_get_current_fiber();
#else
  return nullptr;
#endif
}

inline void tsan_destroy_fiber([[maybe_unused]] void* fiber) {
#ifdef TALVORA_TSAN
  __tsan_destroy_fiber(fiber);
#endif
}

// Call right before switching to a context whose stack is [bottom, bottom + size).
// `leaving_for_good` when the current context will never run again.
inline void start_switch([[maybe_unused]] SwitchState& from, [[maybe_unused]] void* to_tsan_fiber,
                         [[maybe_unused]] const void* bottom, [[maybe_unused]] size_t size,
                         [[maybe_unused]] bool leaving_for_good = false) {
#ifdef TALVORA_ASAN
  __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &from.asan_fake_stack, bottom, size);
#endif
#ifdef TALVORA_TSAN
  __tsan_switch_to_fiber(to_tsan_fiber, 0);
#endif
}

// Call right after arriving in a context; reports the stack of the context we came from.
inline void finish_switch([[maybe_unused]] SwitchState& to,
                          [[maybe_unused]] const void** from_bottom = nullptr,
                          [[maybe_unused]] size_t* from_size = nullptr) {
#ifdef TALVORA_ASAN
  __sanitizer_finish_switch_fiber(to.asan_fake_stack, from_bottom, from_size);
#endif
}

}  // namespace net::sanitizer
