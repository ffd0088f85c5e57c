// Reading at an offset on Windows: ReadFile with the offset in an OVERLAPPED on a synchronous
// handle, at most 1 GiB at a time.
#include <windows.h>

#include <algorithm>

#include "net/file_read.h"

namespace net {

FileRead read_at(FileHandle file, std::span<char> into, std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  const DWORD want = DWORD(std::min<std::size_t>(into.size(), std::size_t(1) << 30));
  DWORD n = 0;
  if (::ReadFile(file, into.data(), want, &n, &at)) return {n, FileRead::none};
  // On a synchronous handle a read from the end onwards fails with this instead of reading
  // nothing.
  if (::GetLastError() == ERROR_HANDLE_EOF) return {0, FileRead::none};
  return {0, FileRead::failed};
}

}  // namespace net
