// Reading an open file at an offset, leaving its file position alone: the one way the server
// reads a file it answers with (the file responder's sniff and small bodies, and the in-memory
// transport's file bodies).
#pragma once

#include <cstdint>
#include <span>

#include "net/platform.h"

namespace net {

// What a read at an offset gave: `bytes` read (fewer at the end of the file, 0 there), or why
// nothing could be read.
struct FileRead {
  enum Failure { none, cannot_seek, failed };
  std::size_t bytes = 0;
  Failure failure = none;
};

[[nodiscard]] FileRead read_at(FileHandle file, std::span<char> into, std::uint64_t offset);

}  // namespace net
