// macOS's status names the modification time st_mtimespec.
#include "files/file_time.h"

namespace files {

FileTime modification_time(const struct stat& status) {
  return {status.st_mtimespec.tv_sec, status.st_mtimespec.tv_nsec};
}

}  // namespace files
