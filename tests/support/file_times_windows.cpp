// Through the handle, as the files layer reads it back: the C library's _utime converts
// through local time on some runtimes, which may move or refuse a time at the Unix epoch.
#include <windows.h>

#include "support/file_times.h"

namespace testing_support {

namespace {

// FILETIME counts 100 ns intervals from 1601-01-01; the Unix epoch is 11644473600 s later.
FILETIME file_time_of(std::time_t unix_seconds) {
  constexpr ULONGLONG kEpochDifference = 11644473600ULL;
  const ULONGLONG ticks = (ULONGLONG(unix_seconds) + kEpochDifference) * 10000000ULL;
  return FILETIME{DWORD(ticks & 0xffffffffu), DWORD(ticks >> 32)};
}

}  // namespace

bool set_modified_time(const std::filesystem::path& path, std::time_t unix_seconds) {
  // Backup semantics let a folder be opened too.
  HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const FILETIME time = file_time_of(unix_seconds);
  const bool set = ::SetFileTime(file, nullptr, &time, &time) != 0;
  ::CloseHandle(file);
  return set;
}

}  // namespace testing_support
