// A parsed request as handlers see it. Every view points into the connection's read buffer
// (or its scratch space for the decoded path) and is valid until the handler returns.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "http/ascii.h"

namespace http {

struct RequestHeader {
  std::string_view name;
  std::string_view value;  // without surrounding whitespace
};

struct Request {
  std::string_view method;
  std::string_view target;        // the request-target as written
  std::string_view escaped_path;  // the path of the target, percent-escapes intact
  std::string_view path;          // the same, percent-decoded
  std::string_view query;         // after '?', empty when there is none
  bool has_query = false;
  int version_minor = 1;  // HTTP/1.x
  std::span<const RequestHeader> headers;

  // The first header of that name.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const RequestHeader& h : headers)
      if (iequals(h.name, name)) return h.value;
    return std::nullopt;
  }
};

}  // namespace http
