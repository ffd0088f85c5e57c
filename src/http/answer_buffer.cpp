/*
 * Appends to an answer's bytes, at least doubling the storage when it runs out, so repeated small
 * appends seldom copy.
 */
#include "http/answer_buffer.h"

#include <algorithm>
#include <cstring>

namespace http {

void AnswerBuffer::append(std::string_view more) {
  if (more.empty()) return;
  const size_t at = size_;
  resize(size_ + more.size());
  std::memcpy(bytes_.get() + at, more.data(), more.size());
}

void AnswerBuffer::grow(size_t at_least) {
  const size_t capacity = std::max({at_least, 2 * capacity_, size_t(512)});
  // Plain new[] leaves the bytes unset; std::make_unique would zero them.
  std::unique_ptr<char[]> bigger(new char[capacity]);
  if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
  bytes_ = std::move(bigger);
  capacity_ = capacity;
}

}  // namespace http
