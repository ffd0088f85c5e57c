/*
 * Opens a path and takes its status once, holding the descriptor until destruction.
 */
#include "http/opened_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "http/file_path.h"

namespace http {

OpenedFile::OpenedFile(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    error_ = ENOENT;
    return;
  }
  FilePath name(path);
  // O_NONBLOCK keeps a FIFO that has no writer from stalling the open.
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  if (::fstat(fd_, &status_) != 0) error_ = errno;
}

OpenedFile::~OpenedFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace http
