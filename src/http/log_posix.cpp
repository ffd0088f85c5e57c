// Diagnostic lines on standard error, on POSIX systems.
#include "http/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <ctime>

#include "http/log_prefix.h"

namespace http {

void log_line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  const std::string_view prefix = log_prefix(local, text);
  // One writev, so lines from different loops do not interleave.
  iovec parts[3] = {{text, prefix.size()},
                    {const_cast<char*>(message.data()), message.size()},
                    {const_cast<char*>("\n"), 1}};
  [[maybe_unused]] ssize_t written = ::writev(STDERR_FILENO, parts, 3);
}

}  // namespace http
