// Reading the page whole on POSIX systems: open without blocking, read to the end, close.
#include "files/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace files {

std::string read_whole_file(const char* path, std::string& contents) {
  // Non-blocking, so a FIFO without a writer in the file's place cannot stall the loop in
  // open().
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("open ") + path + ": " + std::strerror(errno);
  std::string failure;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      contents.append(chunk, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      failure = std::string("read ") + path + ": " + std::strerror(errno);
      break;
    }
  }
  ::close(fd);
  return failure;
}

}  // namespace files
