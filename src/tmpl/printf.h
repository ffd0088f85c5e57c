// Formatted printing of values: the print, println and printf functions.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace tmpl {

inline constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Each returns false, leaving `out` partly written, once `out` has grown past `limit` bytes.

// Operands in their usual form, a space between two operands when neither is a string.
bool append_print(std::string& out, std::span<const Value> args, std::size_t limit = kNoLimit);
// Operands in their usual form, always separated by a space, then a line feed.
bool append_println(std::string& out, std::span<const Value> args, std::size_t limit = kNoLimit);
// `format` with its verbs replaced by the formatted `args`. A verb that does not fit its
// operand, a missing or surplus operand print a marked form such as "%!d(string=x)".
bool append_printf(std::string& out, std::string_view format, std::span<const Value> args,
                   std::size_t limit = kNoLimit);

}  // namespace tmpl
