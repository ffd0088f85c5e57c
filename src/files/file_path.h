// File-system paths built from URL paths: the ".." guard, and joining with cleaning into a
// path held on the stack.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace files {

// Whether any element of the path, split on "/" and "\" with empty pieces skipped, is "..".
// Backslashes count because some systems and tools treat them as separators.
bool has_dot_dot_element(std::string_view path);

// A NUL-terminated path in stack storage: request paths are short, so naming a file for each
// request allocates nothing (a longer path spills to the heap).
class FilePath {
 public:
  // The path as given.
  explicit FilePath(std::string_view path);
  // folder + "/" + name, cleaned: repeated separators collapsed, "." and ".." resolved, no
  // trailing separator. An empty name gives the folder itself.
  FilePath(std::string_view folder, std::string_view name);
  FilePath(const FilePath&) = delete;
  FilePath& operator=(const FilePath&) = delete;

  std::string_view view() const { return {text_, size_}; }
  const char* c_str() const { return text_; }

 private:
  // Room for `bytes`: the inline storage when it is big enough, else one heap block.
  char* room(std::size_t bytes);
  void finish(std::size_t size);

  char storage_[512];
  std::unique_ptr<char[]> spilled_;
  char* text_ = storage_;
  std::size_t size_ = 0;
};

}  // namespace files
