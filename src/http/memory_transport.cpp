// The in-memory connection: reads hand out the given pieces, writes append to a string, and
// file bodies are read from the file at their offset.
#include "http/memory_transport.h"

#include <algorithm>
#include <cstring>

#include "net/file_read.h"

namespace http {

MemoryTransport::MemoryTransport(std::vector<std::string_view> pieces, bool peer_ends)
    : pieces_(std::move(pieces)), peer_ends_(peer_ends) {}

ReadResult MemoryTransport::take(std::span<char> into, ReadStatus when_empty) {
  while (next_ < pieces_.size() && pieces_[next_].empty()) ++next_;
  if (next_ == pieces_.size()) return {when_empty};
  std::string_view& piece = pieces_[next_];
  size_t n = std::min(piece.size(), into.size());
  std::memcpy(into.data(), piece.data(), n);
  piece.remove_prefix(n);
  return {ReadStatus::data, n};
}

ReadResult MemoryTransport::read_some(std::span<char> into) {
  // Nobody will send more: waiting would never end, so the stream counts as ended.
  return take(into, ReadStatus::end);
}

ReadResult MemoryTransport::try_read(std::span<char> into) {
  return take(into, peer_ends_ ? ReadStatus::end : ReadStatus::would_block);
}

bool MemoryTransport::deliver(std::string_view bytes) {
  if (broken_) return false;
  size_t taken = std::min(bytes.size(), room_ - std::min(room_, output_.size()));
  output_.append(bytes.substr(0, taken));
  broken_ = taken < bytes.size();
  return !broken_;
}

bool MemoryTransport::write(std::span<const std::string_view> pieces, bool) {
  for (std::string_view p : pieces)
    if (!deliver(p)) return false;
  return !broken_;
}

SendStatus MemoryTransport::send_file(net::FileHandle file, std::uint64_t offset,
                                      std::uint64_t length) {
  if (broken_) return SendStatus::peer_failed;
  char buffer[65536];
  while (length > 0) {
    const size_t want = size_t(std::min<std::uint64_t>(length, sizeof buffer));
    const size_t n = net::read_at(file, std::span(buffer, want), offset).bytes;
    if (n == 0) return SendStatus::file_ended;
    if (!deliver(std::string_view(buffer, n))) return SendStatus::peer_failed;
    offset += std::uint64_t(n);
    length -= std::uint64_t(n);
  }
  return SendStatus::ok;
}

}  // namespace http
