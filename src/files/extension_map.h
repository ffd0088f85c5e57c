// A map from file extensions to content types, filled once and then read on every file answer.
// An extension is found as written, else by its lower-case form, with one probe: each slot is
// keyed by the lower-case form and holds the type of each spelling that was put. Open
// addressing with each slot's hash kept beside its key, so a lookup hashes the few bytes of an
// extension once and compares one key in the common case; a miss, which the data pack's
// extension is on every answer, usually ends at the first empty slot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

class ExtensionMap {
 public:
  // Gives the extension, as written, its type; its lower-case form takes the type as well.
  void put(std::string_view extension, std::string_view type);
  // The type of the extension as written, else that of its lower-case form.
  std::optional<std::string_view> find(std::string_view extension) const;
  // How many slots a lookup of the extension looks at, for tests of the table's fill; none
  // when it would never end, in a table with no free slot left.
  std::optional<size_t> probes(std::string_view extension) const;

 private:
  struct Spelling {
    std::string extension;
    std::string type;
  };
  struct Slot {
    std::uint64_t hash = 0;
    bool used = false;
    bool lower_put = false;   // the lower-case form itself was put, with lower_type
    std::string key;          // the lower-case form
    std::string folded_type;  // the type of the last spelling put
    std::string lower_type;
    std::vector<Spelling> mixed;  // the spellings with upper-case letters, which are rare
  };
  struct Folded {
    std::uint64_t hash;
    bool had_upper;
  };

  // FNV-1a of the lower-case form: extensions are a few bytes, where a general-purpose string
  // hash costs more than the lookup it serves.
  static Folded fold(std::string_view extension);
  // Where the walk for a hash begins, and whether a slot ends it.
  size_t first_slot(std::uint64_t h) const;
  static bool ends_walk(const Slot& s, std::string_view extension, std::uint64_t h);
  // The slot that holds the lower-case form, or the free slot where it belongs.
  size_t slot_for(std::string_view extension, std::uint64_t h) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two in size, never more than a quarter full
  size_t mask_ = 0;          // the size less one
  size_t used_ = 0;
};

}  // namespace files
