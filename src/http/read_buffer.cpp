// Growing, compacting and shrinking a connection's read buffer.
#include "http/read_buffer.h"

#include <algorithm>
#include <cstring>

namespace http {

void ReadBuffer::reserve_tail(size_t want) {
  if (capacity - end >= want) return;
  size_t used = end - begin;
  // Capacity 100 with 30 bytes pending at 60: wanting 50 moves them to the front, wanting 80
  // allocates 200.
  if (begin > 0 && capacity - used >= want) {
    std::memmove(data.get(), data.get() + begin, used);
  } else {
    size_t grown = std::max(capacity * 2, used + want);
    auto bigger = std::make_unique<char[]>(grown);
    if (used) std::memcpy(bigger.get(), data.get() + begin, used);
    data = std::move(bigger);
    capacity = grown;
  }
  begin = 0;
  end = used;
}

// offset + n must not exceed the pending size, or the memmove count wraps.
void ReadBuffer::erase(size_t offset, size_t n) {
  char* at = data.get() + begin + offset;
  std::memmove(at, at + n, end - begin - offset - n);
  end -= n;
}

void ReadBuffer::shrink() {
  // Only an empty buffer is freed; the next reserve_tail allocates again.
  if (capacity > 4 * kReadChunk && begin == end) {
    data.reset();
    capacity = begin = end = 0;
  }
}

}  // namespace http
