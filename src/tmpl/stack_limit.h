// How far the executor may recurse on the native stack: a floor a safety margin above the
// stack's real bottom, checked by comparing frame addresses, so the bound follows the stack the
// page actually runs on rather than a count of nested bodies.
#pragma once

#include <cstdint>

namespace tmpl {

class StackLimit {
 public:
  // `bottom` is the stack's lowest usable address; null when the caller does not know it.
  explicit StackLimit(const void* bottom);

  // False when the calling frame is too close to the bottom to recurse further. Compares the
  // frame address, not a local's: under AddressSanitizer locals may live on a heap fake stack.
  [[gnu::always_inline]] bool has_room() {
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return frame >= floor_;
  }

 private:
  std::uintptr_t floor_ = 0;
};

}  // namespace tmpl
