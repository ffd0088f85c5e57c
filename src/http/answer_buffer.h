// The bytes of an answer's head, and of a small body behind it, about to be sent. Unlike a
// std::string it grows without zeroing first: a head written over it, or a file read into
// it, would pay for a fill of every byte. Keeps its storage from one answer to the next.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace http {

class AnswerBuffer {
 public:
  std::string_view view() const { return {bytes_.get(), size_}; }
  size_t size() const { return size_; }
  char* data() { return bytes_.get(); }

  // Makes it `n` bytes long, keeping the first ones; bytes past the old size are unset.
  void resize(size_t n) {
    if (n > capacity_) grow(n);
    size_ = n;
  }
  void append(std::string_view more);

 private:
  void grow(size_t at_least);

  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace http
