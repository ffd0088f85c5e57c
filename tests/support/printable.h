// Bytes as readable text for test traces.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// CR and LF as \r and \n, other controls and non-ASCII bytes as \xNN.
std::string printable(std::string_view bytes);

}  // namespace testing_support
