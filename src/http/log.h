// The server's own diagnostics: one line each on standard error, prefixed with the local
// date and time ("2006/01/02 15:04:05 ").
#pragma once

#include <string_view>

namespace http {

void log_line(std::string_view message);

}  // namespace http
