// File-system paths built from URL paths: the ".." guard and joining with cleaning.
#pragma once

#include <string>
#include <string_view>

namespace http {

// Whether any element of the path, split on "/" and "\" with empty pieces skipped, is "..".
// Backslashes count because some systems and tools treat them as separators.
bool has_dot_dot_element(std::string_view path);

// folder + "/" + name, cleaned: repeated separators collapsed, "." and ".." resolved, no
// trailing separator. An empty name gives the folder itself.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace http
