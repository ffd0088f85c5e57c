// A file opened for answering a request, with its status from the open descriptor. One path
// walk tells a handler whether the file exists and gives the file responder what it serves.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "files/file_path.h"

namespace files {

class OpenedFile {
 public:
  // Opens path read-only and without blocking, so a FIFO without a writer cannot stall the
  // loop in open(). A path holding a zero byte is refused as absent (ENOENT): the C string
  // would end early and name a different, shorter file.
  explicit OpenedFile(const FilePath& path);
  explicit OpenedFile(std::string_view path) : OpenedFile(FilePath(path)) {}
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  // The errno of the failed open or fstat, or 0 when fd() and status() are valid.
  int error() const { return error_; }
  int fd() const { return fd_; }
  const struct stat& status() const { return status_; }
  bool is_directory() const { return error_ == 0 && S_ISDIR(status_.st_mode); }
  // Nothing servable is there: no such file, a path through a non-directory, or a directory.
  bool missing() const { return error_ == ENOENT || error_ == ENOTDIR || is_directory(); }

 private:
  int fd_ = -1;
  int error_ = 0;
  struct stat status_ {};
};

}  // namespace files
