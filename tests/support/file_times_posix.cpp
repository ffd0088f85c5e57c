/*
 * Stamps a file, or a symbolic link's target, with one whole second, leaving the nanoseconds zero.
 */
#include "support/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace testing_support {

bool set_modified_time(const std::filesystem::path& path, std::time_t unix_seconds) {
  const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace testing_support
