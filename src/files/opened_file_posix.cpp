// Opening on POSIX systems: open and fstat on a descriptor.
#include "files/opened_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_time.h"

namespace files {

OpenedFile::OpenedFile(const FilePath& path) : handle_(-1) {
  if (path.view().find('\0') != std::string_view::npos) {
    outcome_ = Outcome::missing;
    return;
  }
  handle_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status;
  // A failed open skips fstat, so errno comes from whichever call failed; after a failed fstat the
  // descriptor stays in handle_ for the destructor to close.
  if (handle_ < 0 || ::fstat(handle_, &status) != 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        outcome_ = Outcome::missing;
        return;
      case EACCES:
      case EPERM:
        outcome_ = Outcome::denied;
        return;
      default:
        outcome_ = Outcome::failed;
        return;
    }
  }
  directory_ = S_ISDIR(status.st_mode);
  // st_size is signed, and a negative value cast directly would become a huge size, so it counts
  // as 0.
  size_ = status.st_size > 0 ? std::uint64_t(status.st_size) : 0;
  const std::optional<std::time_t> modified = known_time(modification_time(status));
  modified_known_ = modified.has_value();
  modified_ = modified.value_or(0);
}

OpenedFile::~OpenedFile() {
  // Descriptor 0 is valid; only the initial -1 or a failed open leaves nothing to close.
  if (handle_ >= 0) ::close(handle_);
}

}  // namespace files
