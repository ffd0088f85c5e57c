// The date and time every diagnostic line starts with, in local time: "2026/12/20 09:30:00 ".
#pragma once

#include <ctime>
#include <string_view>

namespace http {

// Written into `out`; the view is of it.
std::string_view log_prefix(const std::tm& local, char (&out)[32]);

}  // namespace http
