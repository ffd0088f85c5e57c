// Diagnostic lines on standard error, on Windows.
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "http/log.h"

namespace http {

void log_line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  char prefix[32];
  int n =
      std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // One WriteFile, so lines from different loops do not interleave.
  std::string line;
  line.reserve(size_t(n) + message.size() + 1);
  line.append(prefix, size_t(n)).append(message).push_back('\n');
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
}

}  // namespace http
