// A parsed request as handlers see it. Every view points into the connection's read buffer
// (or its scratch space for the decoded path) and is valid until the handler returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "http/ascii.h"

namespace http {

struct RequestHeader {
  std::string_view name;
  std::string_view value;  // without surrounding whitespace
};

// The methods the server itself treats specially; names are case-sensitive (RFC 9110
// section 9.1), so "get" is `other`.
enum class Method : std::uint8_t { get, head, post, options, connect, pri, other };

constexpr Method method_of(std::string_view name) {
  if (name == "GET") return Method::get;
  if (name == "HEAD") return Method::head;
  if (name == "POST") return Method::post;
  if (name == "OPTIONS") return Method::options;
  if (name == "CONNECT") return Method::connect;
  if (name == "PRI") return Method::pri;
  return Method::other;
}

// The fields the server itself consults, each found once per request.
enum class Field : std::uint8_t {
  host,
  connection,
  content_length,
  transfer_encoding,
  expect,
  if_match,
  if_unmodified_since,
  if_none_match,
  if_modified_since,
  range,
  if_range,
};
inline constexpr size_t kFieldCount = 11;

// Where each consulted field first appears and how often, from one pass over the headers,
// which it points into. Kept small, since every request builds one: indexes, not views.
class KnownFields {
 public:
  KnownFields() = default;
  explicit KnownFields(std::span<const RequestHeader> headers);

  std::optional<std::string_view> first(Field f) const {
    if (count_[size_t(f)] == 0) return std::nullopt;
    return headers_[first_[size_t(f)]].value;
  }
  // Saturates at 255: a check only needs "none", "one" or "several".
  unsigned count(Field f) const { return count_[size_t(f)]; }

 private:
  const RequestHeader* headers_ = nullptr;
  std::array<std::uint32_t, kFieldCount> first_{};
  std::array<std::uint8_t, kFieldCount> count_{};
};

struct Request {
  Method method = Method::other;
  std::string_view method_name;   // as written
  std::string_view target;        // the request-target as written
  std::string_view escaped_path;  // the path of the target, percent-escapes intact
  std::string_view path;          // the same, percent-decoded
  std::string_view query;         // after '?', empty when there is none
  bool has_query = false;
  int version_minor = 1;  // HTTP/1.x
  std::span<const RequestHeader> headers;
  KnownFields fields;

  // The first value of a field the server consults.
  std::optional<std::string_view> field(Field f) const { return fields.first(f); }

  // The first header of that name, for any other field.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const RequestHeader& h : headers)
      if (iequals(h.name, name)) return h.value;
    return std::nullopt;
  }
};

}  // namespace http
