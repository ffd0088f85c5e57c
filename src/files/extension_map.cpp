// Open addressing with linear probing over a table at most a quarter full.
#include "files/extension_map.h"

#include <utility>

#include "http/ascii.h"

namespace files {

using http::ascii_lower;
using http::iequals;

ExtensionMap::Folded ExtensionMap::fold(std::string_view extension) {
  std::uint64_t h = 14695981039346656037ull;
  bool had_upper = false;
  for (char c : extension) {
    const char lower = ascii_lower(c);
    had_upper |= lower != c;
    // The cast keeps a byte above 0x7F from sign-extending where char is signed, which would flip
    // the upper bits of the hash too.
    h = (h ^ static_cast<unsigned char>(lower)) * 1099511628211ull;
  }
  return {h, had_upper};
}

// FNV-1a's low bits alone cluster the extensions that differ only in their last letters.
[[gnu::always_inline]] inline size_t ExtensionMap::first_slot(std::uint64_t h) const {
  return size_t(h ^ (h >> 29)) & mask_;
}

[[gnu::always_inline]] inline bool ExtensionMap::ends_walk(const Slot& s,
                                                           std::string_view extension,
                                                           std::uint64_t h) {
  return !s.used || (s.hash == h && iequals(s.key, extension));
}

// Inlined into every lookup, which is one probe nearly always.
[[gnu::always_inline]] inline size_t ExtensionMap::slot_for(std::string_view extension,
                                                            std::uint64_t h) const {
  // Has no bound of its own: it ends only because put keeps free slots in the table, and it must
  // not run while slots_ is empty.
  for (size_t i = first_slot(h);; i = (i + 1) & mask_)
    if (ends_walk(slots_[i], extension, h)) return i;
}

void ExtensionMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(old.empty() ? 64 : 2 * old.size());
  mask_ = slots_.size() - 1;
  // The new slots_ and mask_ must be in place first, since slot_for reads both. Keys are distinct,
  // so each one lands on a free slot, and the stored hash saves folding it again.
  for (Slot& s : old)
    if (s.used) slots_[slot_for(s.key, s.hash)] = std::move(s);
}

void ExtensionMap::put(std::string_view extension, std::string_view type) {
  // Growing comes before the slot is looked up because it moves every slot. With 64 slots, 16 keys
  // fit; at the next put 4 * 17 = 68 exceeds 64 and the table doubles to 128, even if that put
  // only replaces a type.
  if (4 * (used_ + 1) > slots_.size()) grow();
  const Folded f = fold(extension);
  Slot& s = slots_[slot_for(extension, f.hash)];
  if (!s.used) {
    s.hash = f.hash;
    s.used = true;
    for (char c : extension) s.key += ascii_lower(c);
    ++used_;
  }
  // After ".js" is put with A and then ".JS" with B, ".js" still finds A through lower_type, while
  // ".JS" and the never-put ".Js" find B.
  s.folded_type = type;
  if (!f.had_upper) {
    s.lower_put = true;
    s.lower_type = type;
    return;
  }
  for (Spelling& m : s.mixed) {
    if (m.extension == extension) {
      m.type = type;
      return;
    }
  }
  s.mixed.push_back({std::string(extension), std::string(type)});
}

// The result views a string inside the slot, so a later put can leave it dangling.
std::optional<std::string_view> ExtensionMap::find(std::string_view extension) const {
  if (slots_.empty()) return std::nullopt;
  const Folded f = fold(extension);
  const Slot& s = slots_[slot_for(extension, f.hash)];
  if (!s.used) return std::nullopt;
  if (!f.had_upper) return s.lower_put ? s.lower_type : s.folded_type;
  for (const Spelling& m : s.mixed)
    if (m.extension == extension) return m.type;
  return s.folded_type;
}

std::optional<size_t> ExtensionMap::probes(std::string_view extension) const {
  if (slots_.empty()) return 0;
  const std::uint64_t h = fold(extension).hash;
  size_t i = first_slot(h);
  // Counting up to the table's size makes a full table without the key end in nullopt, where
  // slot_for would circle forever.
  for (size_t n = 1; n <= slots_.size(); ++n, i = (i + 1) & mask_)
    if (ends_walk(slots_[i], extension, h)) return n;
  return std::nullopt;
}

}  // namespace files
