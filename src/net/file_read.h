// Reading an open file at an offset, leaving its file position alone: the one way the server
// reads a file it answers with (the file responder's sniff, the writer's small bodies, and the
// in-memory transport's file bodies).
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

// Reads at offsets until `into` is full: fewer bytes only where the file ends, or with the
// failure that stopped it.
[[nodiscard]] inline FileRead read_all_at(FileHandle file, std::span<char> into,
                                          std::uint64_t offset) {
  FileRead total;
  while (total.bytes < into.size()) {
    const FileRead read = read_at(file, into.subspan(total.bytes), offset + total.bytes);
    total.failure = read.failure;
    if (read.failure != FileRead::none || read.bytes == 0) break;
    total.bytes += read.bytes;
  }
  return total;
}

}  // namespace net
