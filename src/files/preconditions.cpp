// Precondition evaluation in the order of RFC 9110 section 13.2.2, without entity tags.
#include "files/preconditions.h"

#include "http/date.h"

namespace files {

using http::parse_http_date;

namespace {

bool is_get_or_head(http::Method method) {
  return method == http::Method::get || method == http::Method::head;
}

// With no entity tags, only "*" (any current representation) can match.
bool matches_any(std::string_view field) {
  return field == "*";
}

// A date condition needs both a valid date and a modification time to compare it with;
// without either the field is ignored (RFC 9110 sections 13.1.3 and 13.1.4).
std::optional<std::time_t> comparable_date(std::optional<std::string_view> field,
                                           std::optional<std::time_t> modified) {
  if (!field || !modified) return std::nullopt;
  return parse_http_date(*field);
}

}  // namespace

Precondition evaluate_preconditions(http::Method method, const Conditionals& c,
                                    std::optional<std::time_t> modified) {
  if (c.if_match) {
    if (!matches_any(*c.if_match)) return Precondition::failed;
  } else if (auto date = comparable_date(c.if_unmodified_since, modified)) {
    if (*modified > *date) return Precondition::failed;
  }

  if (c.if_none_match) {
    if (matches_any(*c.if_none_match))
      return is_get_or_head(method) ? Precondition::not_modified : Precondition::failed;
  } else if (is_get_or_head(method)) {
    if (auto date = comparable_date(c.if_modified_since, modified)) {
      if (*modified <= *date) return Precondition::not_modified;
    }
  }
  return Precondition::proceed;
}

bool if_range_allows(http::Method method, std::optional<std::string_view> if_range,
                     std::optional<std::time_t> modified) {
  if (!if_range || !is_get_or_head(method)) return true;
  // An entity tag can never match, since none is ever sent.
  if (if_range->starts_with('"') || if_range->starts_with("W/")) return false;
  // A date keeps the range only when it is exactly the modification time; anything that is
  // not a date cannot prove the client's partial copy is current.
  std::optional<std::time_t> date = comparable_date(if_range, modified);
  return date && *date == *modified;
}

}  // namespace files
