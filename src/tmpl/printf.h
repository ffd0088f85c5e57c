// Formatted printing of values: the print, println and printf functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace tmpl {

// Operands in their usual form, a space between two operands when neither is a string.
void append_print(std::string& out, std::span<const Value> args);
// Operands in their usual form, always separated by a space, then a line feed.
void append_println(std::string& out, std::span<const Value> args);
// `format` with its verbs replaced by the formatted `args`. Never fails: a verb that does not
// fit its operand, a missing or surplus operand print a marked form such as "%!d(string=x)".
void append_printf(std::string& out, std::string_view format, std::span<const Value> args);

}  // namespace tmpl
