#include <fcntl.h>
#include <unistd.h>

#include "support/sparse_file.h"

namespace testing_support {

// A file extended by ftruncate has no blocks in the gap on the file systems Linux uses.
bool make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool sized = ::ftruncate(fd, off_t(size)) == 0;
  return ::close(fd) == 0 && sized;
}

bool write_at(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written =
      ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
  return ::close(fd) == 0 && written;
}

}  // namespace testing_support
