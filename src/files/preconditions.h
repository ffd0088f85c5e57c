// Conditional requests (RFC 9110 section 13) for a representation that has a modification
// time but never an entity tag.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "http/request.h"

namespace files {

// The request's conditional fields, as sent; absent ones are nullopt.
struct Conditionals {
  std::optional<std::string_view> if_match = std::nullopt;
  std::optional<std::string_view> if_unmodified_since = std::nullopt;
  std::optional<std::string_view> if_none_match = std::nullopt;
  std::optional<std::string_view> if_modified_since = std::nullopt;
};

enum class Precondition {
  proceed,       // answer the request normally
  not_modified,  // 304
  failed,        // 412
};

// `modified` is the representation's modification time in whole seconds, nullopt when it has
// none; dates that do not parse are ignored.
[[nodiscard]] Precondition evaluate_preconditions(http::Method method, const Conditionals& c,
                                                  std::optional<std::time_t> modified);

// Whether a Range may be honoured under the request's If-Range (nullopt when absent).
[[nodiscard]] bool if_range_allows(http::Method method, std::optional<std::string_view> if_range,
                                   std::optional<std::time_t> modified);

}  // namespace files
