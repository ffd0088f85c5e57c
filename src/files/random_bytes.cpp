// The kernel's randomness through getrandom.
#include "files/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace files {

// Loops over getrandom, which may give fewer bytes than asked or be interrupted by a signal, until
// the span is full.
bool fill_random(std::span<unsigned char> into) {
  size_t filled = 0;
  while (filled < into.size()) {
    ssize_t n = ::getrandom(into.data() + filled, into.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += size_t(n);
  }
  return true;
}

}  // namespace files
