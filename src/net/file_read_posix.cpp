// Reading at an offset on POSIX systems: pread, retried when a signal cuts it short.
#include "net/file_read.h"

#include <unistd.h>

#include <cerrno>

namespace net {

FileRead read_at(FileHandle file, std::span<char> into, std::uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(file, into.data(), into.size(), off_t(offset));
    if (n >= 0) return {std::size_t(n), FileRead::none};
    // A descriptor without an offset (a pipe, a terminal) refuses pread.
    if (errno != EINTR) return {0, errno == ESPIPE ? FileRead::cannot_seek : FileRead::failed};
  }
}

}  // namespace net
