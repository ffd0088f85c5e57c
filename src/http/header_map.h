// Response headers, kept as they go on the wire: one buffer of "Name: value\r\n" lines and an
// index of where each lies, so the answer's head is the status line and one copy. Cleared
// between requests without giving back its storage, so a keep-alive connection reuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// Views it hands out (get, the fields) last until the next edit.
class HeaderMap {
 public:
  // Replaces every field of that name with one, added last.
  void set(std::string_view name, std::string_view value);

  // A CR or LF in the value becomes a space: a line break would split the answer.
  void add(std::string_view name, std::string_view value);

  void del(std::string_view name) {
    if (may_hold(name)) del_lines(name);
  }

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const {
    if (!may_hold(name)) return std::nullopt;
    return find(name);
  }

  bool has(std::string_view name) const { return get(name).has_value(); }

  void clear() {
    used_ = 0;
    names_ = 0;
    lines_.clear();
  }
  size_t size() const { return lines_.size(); }

  // Every field as "Name: value\r\n", in the order added.
  std::string_view wire() const { return std::string_view(wire_.data(), used_); }

  class Iterator {
   public:
    Iterator(const HeaderMap& map, size_t i) : map_(&map), i_(i) {}
    HeaderField operator*() const { return map_->field(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    const HeaderMap* map_;
    size_t i_;
  };
  Iterator begin() const { return {*this, 0}; }
  Iterator end() const { return {*this, lines_.size()}; }

 private:
  struct Line {
    std::uint32_t start;
    std::uint32_t name_size;
    std::uint32_t value_size;
    std::uint32_t size() const { return name_size + value_size + 4; }  // ": " and CRLF
  };

  // One bit of a 64-bit summary for each name, from its length and its first and last letters
  // in either case. A lookup of a name whose bit is clear needs no scan: an answer's head has
  // a handful of fields, and most lookups and every `set` of a new field ask for an absent one.
  static std::uint64_t name_bit(std::string_view name) {
    if (name.empty()) return 1;
    const unsigned first = unsigned(name.front()) | 0x20, last = unsigned(name.back()) | 0x20;
    return std::uint64_t(1) << ((name.size() + first + last) & 63);
  }
  bool may_hold(std::string_view name) const { return (names_ & name_bit(name)) != 0; }
  bool aliases(std::string_view name, std::string_view value) const;
  void del_lines(std::string_view name);
  std::optional<std::string_view> find(std::string_view name) const;
  void append_line(std::string_view name, std::string_view value, std::uint64_t bit);
  // The next `bytes` of the buffer, which only grows: bytes past used_ are left over from
  // earlier answers, and a keep-alive connection writes over them without clearing them.
  char* room_for(size_t bytes) {
    if (used_ + bytes > wire_.size()) grow(used_ + bytes);
    char* at = wire_.data() + used_;
    used_ += bytes;
    return at;
  }
  void grow(size_t at_least);
  std::string_view field_name(const Line& l) const {
    return std::string_view(wire_.data() + l.start, l.name_size);
  }
  HeaderField field(size_t i) const {
    const Line& l = lines_[i];
    return {field_name(l),
            std::string_view(wire_.data() + l.start + l.name_size + 2, l.value_size)};
  }

  std::string wire_;
  size_t used_ = 0;
  std::uint64_t names_ = 0;  // name_bit of every name added since the last clear
  std::vector<Line> lines_;
};

}  // namespace http
