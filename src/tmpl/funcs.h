// The built-in functions: their names, how many arguments they take, and what they compute.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.h"

namespace tmpl {

enum class Builtin : std::uint8_t {
  and_,
  call,
  html,
  index,
  slice,
  js,
  len,
  not_,
  or_,
  print,
  printf,
  println,
  urlquery,
  eq,
  ge,
  gt,
  le,
  lt,
  ne,
};

// How the executor prepares an argument before the call.
enum class ParamKind : std::uint8_t {
  value,   // taken as it is; nil arrives as the empty data
  any,     // formatted: the empty data arrives as nil
  string,  // must be a string (printf's format)
};

struct BuiltinInfo {
  std::string_view name;
  Builtin id;
  std::uint8_t fixed;  // parameters before the variadic tail, or all of them
  bool variadic;
  ParamKind first;  // the first parameter
  ParamKind rest;   // every other parameter
};

// nullptr if `name` is not a built-in function.
const BuiltinInfo* find_builtin(std::string_view name);
const BuiltinInfo& builtin_info(Builtin id);

// Computes a built-in other than and/or from prepared arguments. `callee` is the text of the
// first argument as written, for call's message. On failure returns false with the message.
[[nodiscard]] bool call_builtin(Builtin id, std::span<const Value> args, std::string_view callee,
                                Value& out, std::string& error);

}  // namespace tmpl
