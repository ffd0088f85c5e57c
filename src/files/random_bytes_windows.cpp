// The system's preferred generator through BCryptGenRandom.
#include <windows.h>
// After windows.h, which it needs for its types.
#include <bcrypt.h>

#include <algorithm>

#include "files/random_bytes.h"

namespace files {

bool fill_random(std::span<unsigned char> into) {
  while (!into.empty()) {
    const ULONG n = ULONG(std::min<std::size_t>(into.size(), 1u << 30));
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, into.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    into = into.subspan(n);
  }
  return true;
}

}  // namespace files
