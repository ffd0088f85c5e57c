// The server's own diagnostics: one line each on standard error, prefixed with the local
// date and time ("2026/12/20 09:30:00 ").
#pragma once

#include <string_view>

namespace http {

[[gnu::cold]] void log_line(std::string_view message);

}  // namespace http
