#include "support/descriptor_count.h"

#include <dirent.h>

namespace testing_support {

int open_descriptor_count() {
  int count = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++count;
    ::closedir(d);
    count -= 3;  // ".", ".." and the directory's own descriptor
  }
  return count;
}

}  // namespace testing_support
