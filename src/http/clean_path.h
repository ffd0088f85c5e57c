// Lexical cleaning of URL paths: the canonical form the router redirects to.
#pragma once

#include <string>
#include <string_view>

namespace http {

// The path with a leading "/", repeated slashes collapsed and "." and ".." elements resolved
// without touching the file system (".." at the root stays there). A trailing slash survives
// unless the result is the root. Percent-escapes are left as written, so an encoded dot is an
// ordinary character here.
std::string clean_path(std::string_view path);

// Whether clean_path(path) == path, decided without building the cleaned string.
bool is_clean_path(std::string_view path);

}  // namespace http
