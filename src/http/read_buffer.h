// The received bytes of one connection: what the protocol loop reads into and parses from.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace http {

// How much room a read asks for at the buffer's end.
constexpr size_t kReadChunk = 16384;

// The pending bytes lie in [begin, end).
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t begin = 0;
  size_t end = 0;

  std::string_view pending() const { return {data.get() + begin, end - begin}; }
  void consume(size_t n) { begin += n; }
  // Room for at least `want` more bytes at the end, keeping the pending ones.
  void reserve_tail(size_t want);
  // Removes n pending bytes that start `offset` bytes into the pending ones.
  void erase(size_t offset, size_t n);
  // Back to a small buffer, if a large request made it grow.
  void shrink();
};

}  // namespace http
