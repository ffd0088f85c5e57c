// What a parsed head must satisfy before anything answers it: a usable Host and framing that
// leaves no doubt where the body ends (RFC 9112 sections 3.2 and 6.3). Pure functions.
#pragma once

#include <cstdint>
#include <optional>

#include "http/fixed_answers.h"
#include "http/request.h"

namespace http {

// HTTP/1.1 requires exactly one valid Host; the HTTP/2 preface and CONNECT are exempt.
[[nodiscard]] std::optional<FixedAnswer> check_host(const Request& r, bool exempt);

enum class BodyKind { none, length, chunked };

struct RequestBody {
  BodyKind kind = BodyKind::none;
  std::uint64_t length = 0;
  std::optional<FixedAnswer> error;
};

[[nodiscard]] RequestBody request_body(const Request& r);

}  // namespace http
