#include "net/file_read.h"

#include <unistd.h>

#include <cerrno>

namespace net {

std::size_t read_at(FileHandle file, std::span<char> into, std::uint64_t offset) {
  for (;;) {
    ssize_t n = ::pread(file, into.data(), into.size(), off_t(offset));
    if (n >= 0) return std::size_t(n);
    if (errno != EINTR) return 0;
  }
}

}  // namespace net
