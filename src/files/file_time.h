// A file's modification time as the system's status gives it, and what answers make of it.
// Each POSIX system names the field differently: file_time_linux.cpp, file_time_macos.cpp.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>

namespace files {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// The modification time in `status`.
FileTime modification_time(const struct stat& status);

// Whole seconds since the epoch; none for the epoch itself, which file systems and archive
// tools write when they do not know the time.
constexpr std::optional<std::time_t> known_time(FileTime time) {
  if (time.seconds == 0 && time.nanoseconds == 0) return std::nullopt;
  return static_cast<std::time_t>(time.seconds);
}

}  // namespace files
