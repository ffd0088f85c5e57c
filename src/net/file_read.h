// Reading an open file at an offset, leaving its file position alone.
#pragma once

#include <cstdint>
#include <span>

#include "net/platform.h"

namespace net {

// Bytes read into `into` from `offset`: fewer at the end of the file, 0 there or on a failure.
[[nodiscard]] std::size_t read_at(FileHandle file, std::span<char> into, std::uint64_t offset);

}  // namespace net
