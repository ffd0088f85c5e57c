// Naming the consulted fields in one pass: a field name is matched by its length first, so
// most names are dismissed without comparing a byte.
#include "http/request.h"

namespace http {

namespace {

struct FieldName {
  std::string_view name;
  Field field;
};

constexpr FieldName kNames[] = {
    {"Host", Field::host},
    {"Connection", Field::connection},
    {"Content-Length", Field::content_length},
    {"Transfer-Encoding", Field::transfer_encoding},
    {"Expect", Field::expect},
    {"If-Match", Field::if_match},
    {"If-Unmodified-Since", Field::if_unmodified_since},
    {"If-None-Match", Field::if_none_match},
    {"If-Modified-Since", Field::if_modified_since},
    {"Range", Field::range},
    {"If-Range", Field::if_range},
};
static_assert(std::size(kNames) == kFieldCount);

std::optional<Field> field_named(std::string_view name) {
  for (const FieldName& f : kNames)
    if (f.name.size() == name.size() && iequals(f.name, name)) return f.field;
  return std::nullopt;
}

}  // namespace

KnownFields::KnownFields(std::span<const RequestHeader> headers) {
  for (const RequestHeader& h : headers) {
    std::optional<Field> f = field_named(h.name);
    if (!f) continue;
    std::uint8_t& n = count_[size_t(*f)];
    if (n == 0) first_[size_t(*f)] = h.value;
    if (n < 255) ++n;
  }
}

}  // namespace http
