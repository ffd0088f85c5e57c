// The texts of the answers the server writes before any handler runs.
#include "http/fixed_answers.h"

namespace http {

FixedText fixed_answer(FixedAnswer which) {
  // The status line's text doubles as the body, so a person reading either sees the reason.
  auto same = [](std::string_view text) { return FixedText{text, text}; };
  switch (which) {
    case FixedAnswer::bad_request:
      return same("400 Bad Request");
    case FixedAnswer::header_too_large:
      return same("431 Request Header Fields Too Large");
    case FixedAnswer::version_not_supported:
      return same("505 HTTP Version Not Supported: unsupported protocol version");
    case FixedAnswer::missing_host:
      return same("400 Bad Request: missing required Host header");
    case FixedAnswer::malformed_host:
      return same("400 Bad Request: malformed Host header");
    case FixedAnswer::invalid_header_name:
      return same("400 Bad Request: invalid header name");
    case FixedAnswer::invalid_header_value:
      return same("400 Bad Request: invalid header value");
    case FixedAnswer::unsupported_transfer_encoding:
      return {"501 Not Implemented", "Unsupported transfer encoding"};
  }
  return same("400 Bad Request");
}

}  // namespace http
