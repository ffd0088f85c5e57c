/*
 * Opens a path and takes its status from that descriptor rather than by name again, keeping the
 * errno of a failed step in error_.
 */
#include "files/opened_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace files {

OpenedFile::OpenedFile(const FilePath& path) {
  if (path.view().find('\0') != std::string_view::npos) {
    error_ = ENOENT;
    return;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  if (::fstat(fd_, &status_) != 0) error_ = errno;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace files
