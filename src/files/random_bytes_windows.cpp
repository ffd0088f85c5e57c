// The system's preferred generator through BCryptGenRandom.
#include <windows.h>
// After windows.h, which it needs for its types.
#include <bcrypt.h>

#include "files/random_bytes.h"

namespace files {

bool fill_random(std::span<unsigned char> into) {
  // The count is a ULONG; a gigabyte a call keeps well inside it.
  return fill_in_pieces(into, std::size_t{1} << 30, [](std::span<unsigned char> piece) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, piece.data(), ULONG(piece.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
  });
}

}  // namespace files
