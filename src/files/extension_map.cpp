// Open addressing with linear probing over a table at most a quarter full.
#include "files/extension_map.h"

#include <utility>

namespace files {

size_t ExtensionMap::slot_for(std::string_view extension, std::uint64_t h) const {
  const size_t mask = slots_.size() - 1;
  // FNV-1a's low bits alone cluster the extensions that differ only in their last letters.
  for (size_t i = size_t(h ^ (h >> 29)) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.used || (s.hash == h && s.extension == extension)) return i;
  }
}

void ExtensionMap::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(old.empty() ? 64 : 2 * old.size());
  for (Slot& s : old)
    if (s.used) slots_[slot_for(s.extension, s.hash)] = std::move(s);
}

void ExtensionMap::put(std::string extension, std::string type) {
  if (4 * (size_ + 1) > slots_.size()) grow();
  const std::uint64_t h = hash(extension);
  Slot& s = slots_[slot_for(extension, h)];
  if (!s.used) {
    s = Slot{h, true, std::move(extension), {}};
    ++size_;
  }
  s.type = std::move(type);
}

std::optional<std::string_view> ExtensionMap::find(std::string_view extension) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& s = slots_[slot_for(extension, hash(extension))];
  if (!s.used) return std::nullopt;
  return s.type;
}

}  // namespace files
