// Constants as written in actions: numbers (integer, float, imaginary, complex, character) and
// quoted strings, converted to values.
#pragma once

#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace tmpl {

enum class NumberForm { plain, complex, character };

// Converts a lexed number; on failure returns false with the parse error's message.
[[nodiscard]] bool parse_number(std::string_view text, NumberForm form, Value& out,
                                std::string& error);

// Converts a "..." or `...` string token to its contents; false if an escape is malformed.
[[nodiscard]] bool unquote(std::string_view text, std::string& out);

}  // namespace tmpl
