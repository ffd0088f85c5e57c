// Reading a file whole, for the page that is parsed on every request.
#pragma once

#include <string>

namespace files {

// Appends the file's contents to `contents`. On failure returns the file system's description
// of it, "open PATH: REASON" or "read PATH: REASON"; empty on success.
[[nodiscard]] std::string read_whole_file(const char* path, std::string& contents);

}  // namespace files
