// Helpers shared by the fuzz targets: an invariant check that stops the run with the place it
// broke, and copies of input into exactly sized heap blocks so that any read past the end is
// caught at once by ASan.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace fuzz {

// clang 14 has no std::source_location, but both compilers know these builtins.
inline void expect(bool holds, const char* what, const char* file = __builtin_FILE(),
                   int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

// Owns a copy of some bytes with no slack after the last one.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view bytes)
      : data_(std::make_unique<char[]>(bytes.size())), size_(bytes.size()) {
    if (size_) std::memcpy(data_.get(), bytes.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_;
};

// Whether `part` lies inside `whole` (views into the same buffer).
inline bool within(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Consumes fuzzer-chosen numbers from the front of the input.
class Input {
 public:
  Input(const std::uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  std::uint16_t take_u16() {
    std::uint16_t v = 0;
    for (int i = 0; i < 2 && !rest_.empty(); ++i) {
      v = std::uint16_t(v << 8 | static_cast<unsigned char>(rest_.front()));
      rest_.remove_prefix(1);
    }
    return v;
  }
  std::uint8_t take_u8() {
    if (rest_.empty()) return 0;
    auto v = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return v;
  }
  std::string_view take_bytes(size_t n) {
    std::string_view taken = rest_.substr(0, n);
    rest_.remove_prefix(taken.size());
    return taken;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace fuzz
