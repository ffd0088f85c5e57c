// The diagnostic lines' date prefix, the same on every system.
#include "http/log_prefix.h"

#include <cstdio>

namespace http {

std::string_view log_prefix(const std::tm& local, char (&out)[32]) {
  const int n =
      std::snprintf(out, sizeof out, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return {out, n > 0 ? std::size_t(n) : 0};
}

}  // namespace http
