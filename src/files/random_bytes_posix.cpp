// The kernel's randomness through getentropy, which Linux (glibc 2.25 on) and macOS both have
// and which gives at most 256 bytes a call.

// First: macOS's <sys/random.h> uses size_t and the availability macros without including
// what defines them.
#include <unistd.h>
// glibc declares getentropy in <unistd.h>, macOS here.
#include <sys/random.h>

#include <cerrno>

#include "files/random_bytes.h"

namespace files {

namespace {
constexpr std::size_t kMostPerCall = 256;
}  // namespace

bool fill_random(std::span<unsigned char> into) {
  return fill_in_pieces(into, kMostPerCall, [](std::span<unsigned char> piece) {
    for (;;) {
      if (::getentropy(piece.data(), piece.size()) == 0) return true;
      if (errno != EINTR) return false;
    }
  });
}

}  // namespace files
