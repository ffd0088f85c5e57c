// Response headers: a small ordered list of fields, names compared without case. Cleared
// between requests without giving back its storage, so a keep-alive connection reuses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/ascii.h"

namespace http {

struct HeaderField {
  std::string name;
  std::string value;
};

class HeaderMap {
 public:
  // Replaces every field of that name with one.
  void set(std::string_view name, std::string_view value) {
    del(name);
    add(name, value);
  }

  void add(std::string_view name, std::string_view value) {
    if (used_ == fields_.size()) fields_.emplace_back();
    HeaderField& f = fields_[used_++];
    f.name.assign(name);
    f.value.assign(value);
  }

  void del(std::string_view name) {
    size_t kept = 0;
    for (size_t i = 0; i < used_; ++i) {
      if (iequals(fields_[i].name, name)) continue;
      if (kept != i) std::swap(fields_[kept], fields_[i]);
      ++kept;
    }
    used_ = kept;
  }

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const {
    for (size_t i = 0; i < used_; ++i)
      if (iequals(fields_[i].name, name)) return std::string_view(fields_[i].value);
    return std::nullopt;
  }

  bool has(std::string_view name) const { return get(name).has_value(); }

  void clear() { used_ = 0; }
  size_t size() const { return used_; }
  const HeaderField* begin() const { return fields_.data(); }
  const HeaderField* end() const { return fields_.data() + used_; }

 private:
  std::vector<HeaderField> fields_;
  size_t used_ = 0;
};

}  // namespace http
