// A map from file extensions to content types, filled once and then read on every file answer.
// Open addressing with each slot's hash kept beside its key: a lookup hashes the few bytes of
// an extension once and compares one key in the common case, where a node-based map walks a
// chain and, without stored hashes, hashes the keys it passes to see where the chain ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

class ExtensionMap {
 public:
  // Adds the extension, or replaces its type when it is already there.
  void put(std::string extension, std::string type);
  std::optional<std::string_view> find(std::string_view extension) const;
  size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    bool used = false;
    std::string extension;
    std::string type;
  };

  // FNV-1a: extensions are a few bytes, where a general-purpose string hash costs more than
  // the lookup it serves.
  static std::uint64_t hash(std::string_view extension) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : extension) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  }
  // The slot that holds the extension, or the free slot where it belongs.
  size_t slot_for(std::string_view extension, std::uint64_t h) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two in size, never more than a quarter full
  size_t size_ = 0;
};

}  // namespace files
