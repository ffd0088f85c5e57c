// Host and body-framing checks on a parsed head.
#include "http/request_checks.h"

#include <array>

#include "http/ascii.h"

namespace http {

namespace {

constexpr std::array<bool, 256> make_host_table() {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[size_t(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[size_t(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[size_t(c)] = true;
  // reg-name, IP literal and port characters of RFC 3986.
  for (char c : std::string_view("-._~!$&'()*+,;=:[]%")) t[size_t(c)] = true;
  return t;
}

constexpr std::array<bool, 256> kHostChars = make_host_table();

bool valid_host(std::string_view host) {
  for (char c : host)
    if (!kHostChars[static_cast<unsigned char>(c)]) return false;
  return true;
}

}  // namespace

std::optional<FixedAnswer> check_host(const Request& r, bool exempt) {
  const unsigned count = r.fields.count(Field::host);
  if (count > 1 || (count == 1 && !valid_host(*r.field(Field::host))))
    return FixedAnswer::malformed_host;
  if (count == 0 && r.version_minor >= 1 && !exempt) return FixedAnswer::missing_host;
  return std::nullopt;
}

RequestBody request_body(const Request& r) {
  // The usual request names its body's length once, or not at all.
  if (r.fields.count(Field::transfer_encoding) == 0 && r.fields.count(Field::content_length) <= 1) {
    std::optional<std::string_view> length = r.field(Field::content_length);
    std::uint64_t n = 0;
    if (!length) return {};
    if (!parse_digits(*length, n)) return {BodyKind::none, 0, FixedAnswer::bad_request};
    return {n > 0 ? BodyKind::length : BodyKind::none, n, std::nullopt};
  }
  RequestBody f;
  size_t transfer_encodings = 0;
  bool has_length = false;
  for (const RequestHeader& h : r.headers) {
    if (iequals(h.name, "Transfer-Encoding")) {
      ++transfer_encodings;
      if (!iequals(h.value, "chunked")) f.error = FixedAnswer::unsupported_transfer_encoding;
    } else if (iequals(h.name, "Content-Length")) {
      std::uint64_t n = 0;
      if (!parse_digits(h.value, n) || (has_length && n != f.length))
        return {BodyKind::none, 0, FixedAnswer::bad_request};
      has_length = true;
      f.length = n;
    }
  }
  if (transfer_encodings > 0) {
    // Chunked on HTTP/1.0, several codings, or a length beside them: the body's end is in
    // doubt, which is how requests get smuggled.
    if (r.version_minor == 0 || transfer_encodings > 1 || has_length)
      return {BodyKind::none, 0, FixedAnswer::bad_request};
    if (f.error) return f;
    f.kind = BodyKind::chunked;
    return f;
  }
  f.kind = has_length && f.length > 0 ? BodyKind::length : BodyKind::none;
  return f;
}

}  // namespace http
