// The server's diagnostic lines on standard error, each after the local date and time
// ("2024/05/01 13:02:03 ").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// The message of each line of `log`, in order; a line without the date prefix is kept whole,
// after "undated: ".
std::vector<std::string> dated_messages(std::string_view log);

}  // namespace testing_support
