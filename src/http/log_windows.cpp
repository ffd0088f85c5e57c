// Diagnostic lines on standard error, on Windows.
#include <windows.h>

#include <ctime>
#include <string>

#include "http/log.h"
#include "http/log_prefix.h"

namespace http {

void log_line(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  char text[32];
  const std::string_view prefix = log_prefix(local, text);
  // One WriteFile, so lines from different loops do not interleave.
  std::string line;
  line.reserve(prefix.size() + message.size() + 1);
  line.append(prefix).append(message).push_back('\n');
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), DWORD(line.size()), &written, nullptr);
}

}  // namespace http
