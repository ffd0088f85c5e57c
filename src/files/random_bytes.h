// Bytes from the system's cryptographic randomness, for values a client must not guess.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace files {

// Fills `into` whole; false when the system has no randomness to give.
[[nodiscard]] bool fill_random(std::span<unsigned char> into);

// Fills `into` through `fill`, which takes at most `most` bytes a call (the system's limit)
// and returns whether it filled them; stops at the first failure.
template <class Fill>
[[nodiscard]] bool fill_in_pieces(std::span<unsigned char> into, std::size_t most, Fill&& fill) {
  while (!into.empty()) {
    const std::span<unsigned char> piece = into.first(std::min(into.size(), most));
    if (!fill(piece)) return false;
    into = into.subspan(piece.size());
  }
  return true;
}

}  // namespace files
