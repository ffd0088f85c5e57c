// Bytes from the system's cryptographic randomness, for values a client must not guess.
#pragma once

#include <span>

namespace files {

// Fills `into` whole; false when the system has no randomness to give.
[[nodiscard]] bool fill_random(std::span<unsigned char> into);

}  // namespace files
