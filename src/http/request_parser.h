// The request-head parser: a pure function over a complete head (request line, header lines
// and the blank line). It never allocates and never touches a socket; views point into the
// caller's buffer. RFC 9112 grammar, strict where leniency could let a request be smuggled.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "http/request.h"

namespace http {

enum class HeadStatus {
  ok,
  too_many_headers,      // the caller's span was full: grow it and parse again
  bad_request,           // malformed request line, version or header line
  invalid_header_name,   // a byte outside the token set, or white space before the colon
  invalid_header_value,  // a control byte (CR, NUL, ...) inside a value
};

struct RequestHead {
  std::string_view method;
  std::string_view target;
  int version_major = 0;
  int version_minor = 0;
  size_t header_count = 0;
};

// Bytes to skip before a head: the empty lines a client may send between requests.
size_t leading_empty_lines(std::string_view buf);

// The length of the head at the start of buf (through its blank line), or npos while the
// blank line has not arrived. `searched` is how much of buf an earlier call already scanned.
size_t find_head_end(std::string_view buf, size_t searched);

[[nodiscard]] HeadStatus parse_request_head(std::string_view head, std::span<RequestHeader> headers,
                                            RequestHead& out);

// Splits a request-target into its escaped path and query. False for a target that is
// neither origin-form, absolute-form, "*" nor (for CONNECT) authority-form.
[[nodiscard]] bool split_target(std::string_view method, std::string_view target,
                                std::string_view& path, std::string_view& query, bool& has_query);

// Percent-decodes a path into out; false on a malformed escape.
[[nodiscard]] bool decode_path(std::string_view escaped, std::string& out);

}  // namespace http
