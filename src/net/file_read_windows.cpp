#include <windows.h>

#include <algorithm>

#include "net/file_read.h"

namespace net {

std::size_t read_at(FileHandle file, std::span<char> into, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD n = 0;
  const DWORD want = DWORD(std::min<std::size_t>(into.size(), 1u << 30));
  if (!::ReadFile(file, into.data(), want, &n, &at)) return 0;
  return n;
}

}  // namespace net
