// Reason phrases for status lines.
#pragma once

#include <string_view>

namespace http {

// The usual reason phrase; empty for a code we do not know.
std::string_view status_text(int code);

}  // namespace http
