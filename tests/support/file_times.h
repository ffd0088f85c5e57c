// Setting a fixture file's last-write time to a known second, so answers can be checked for
// their exact Last-Modified.
#pragma once

#include <ctime>
#include <filesystem>

namespace testing_support {

// Sets both the access and the last-write time of `path` to `unix_seconds`; whether it could.
bool set_modified_time(const std::filesystem::path& path, std::time_t unix_seconds);

}  // namespace testing_support
