// Diagnostic lines on standard error.
#include "http/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace http {

void log_line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char prefix[32];
  int n =
      std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // One writev, so lines from different loops do not interleave.
  iovec parts[3] = {{prefix, size_t(n)},
                    {const_cast<char*>(message.data()), message.size()},
                    {const_cast<char*>("\n"), 1}};
  [[maybe_unused]] ssize_t written = ::writev(STDERR_FILENO, parts, 3);
}

}  // namespace http
