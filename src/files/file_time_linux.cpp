// Linux's status names the modification time st_mtim.
#include "files/file_time.h"

namespace files {

FileTime modification_time(const struct stat& status) {
  return {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

}  // namespace files
