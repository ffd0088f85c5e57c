// How an answer's body is delimited and whether the connection outlives it, decided once when
// the answer is committed (RFC 9112 sections 6 and 9.3). A pure function of plain facts.
#pragma once

#include <cstdint>
#include <optional>

namespace http {

struct FramingFacts {
  int status = 200;
  int version_minor = 1;
  bool head_request = false;
  // The request's Connection field says "close" (any version) or, on HTTP/1.0, does not say
  // "keep-alive".
  bool request_wants_close = false;
  bool server_wants_close = false;  // the connection must end after this answer
  // What the handler put in the answer's own headers.
  std::optional<std::uint64_t> declared_length;  // a valid Content-Length
  bool handler_connection_close = false;         // its Connection lists "close"
  bool handler_set_connection = false;           // it set Connection at all
  // The whole body is known (the handler has returned) and this long.
  bool complete = false;
  std::uint64_t written = 0;
};

enum class BodyFraming { none, length, chunked, until_close };
enum class ConnectionField { keep, keep_alive, close };  // keep: add none, leave the handler's

struct Framing {
  BodyFraming body = BodyFraming::none;
  std::uint64_t length = 0;  // for BodyFraming::length
  bool set_length = false;   // Content-Length must be added (the handler gave none)
  bool close = false;        // the connection ends after the answer
  ConnectionField connection = ConnectionField::keep;
};

// 1xx, 204 and 304 answers carry no body (RFC 9110 section 6.4.1).
constexpr bool body_allowed_for(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

[[nodiscard]] Framing decide_framing(const FramingFacts& facts);

}  // namespace http
