// Naming the consulted fields in one pass: a field name is looked up by its length first, so
// most names are dismissed without comparing a byte.
#include "http/request.h"

#include <array>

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

// The names of each length (two at most: "If-Match" and "If-Range", "Transfer-Encoding" and
// "If-Modified-Since"), as indexes into kNames; -1 for none.
constexpr size_t kLongestName = 19;
using NamesOfLength = std::array<std::array<int, 2>, kLongestName + 1>;

constexpr NamesOfLength names_by_length() {
  NamesOfLength table{};
  for (auto& slots : table) slots = {-1, -1};
  for (size_t i = 0; i < std::size(kNames); ++i) {
    auto& slots = table[kNames[i].name.size()];
    slots[slots[0] < 0 ? 0 : 1] = int(i);
  }
  return table;
}
constexpr bool at_most_two_names_per_length() {
  std::array<int, kLongestName + 1> count{};
  for (const FieldName& f : kNames)
    if (f.name.size() > kLongestName || ++count[f.name.size()] > 2) return false;
  return true;
}
static_assert(at_most_two_names_per_length());
constexpr NamesOfLength kNamesByLength = names_by_length();

std::optional<Field> field_named(std::string_view name) {
  if (name.size() > kLongestName) return std::nullopt;
  for (int i : kNamesByLength[name.size()])
    if (i >= 0 && iequals(kNames[i].name, name)) return kNames[i].field;
  return std::nullopt;
}

}  // namespace

KnownFields::KnownFields(std::span<const RequestHeader> headers) : headers_(headers.data()) {
  for (size_t i = 0; i < headers.size(); ++i) {
    std::optional<Field> f = field_named(headers[i].name);
    if (!f) continue;
    std::uint8_t& n = count_[size_t(*f)];
    if (n == 0) first_[size_t(*f)] = std::uint32_t(i);
    if (n < 255) ++n;
  }
}

}  // namespace http
