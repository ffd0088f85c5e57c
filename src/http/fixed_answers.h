// The answers the server writes by itself, before any handler runs, when a request cannot be
// served at all. Each is a complete plain-text answer after which the connection closes.
#pragma once

#include <string_view>

namespace http {

enum class FixedAnswer {
  bad_request,
  header_too_large,
  version_not_supported,
  missing_host,
  malformed_host,
  invalid_header_name,
  invalid_header_value,
  unsupported_transfer_encoding,
};

struct FixedText {
  std::string_view status;  // after "HTTP/1.1 "
  std::string_view body;
};

FixedText fixed_answer(FixedAnswer which);

// Every fixed answer carries exactly these headers.
constexpr std::string_view kFixedAnswerHeaders =
    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

}  // namespace http
