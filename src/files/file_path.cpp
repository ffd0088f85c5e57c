// The ".." guard and lexical path cleaning for file names.
#include "files/file_path.h"

#include <cstring>

namespace files {

namespace {

// Text built in place in memory sized for it up front, so building never allocates.
class PathWriter {
 public:
  explicit PathWriter(char* at) : at_(at) {}
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void push_back(char c) { at_[size_++] = c; }
  void append(std::string_view piece) {
    std::memcpy(at_ + size_, piece.data(), piece.size());
    size_ += piece.size();
  }
  void resize(std::size_t size) { size_ = size; }
  std::size_t rfind(char c) const { return std::string_view(at_, size_).rfind(c); }

 private:
  char* at_;
  std::size_t size_ = 0;
};

// Lexical cleaning of a "/"-separated path into out, which must be empty and have room for
// the path and one more byte (cleaning never lengthens a path but "" becomes ".").
void clean_into(std::string_view path, PathWriter& out) {
  bool rooted = !path.empty() && path.front() == '/';
  if (rooted) out.push_back('/');
  size_t floor = out.size();  // ".." never climbs above this
  while (!path.empty()) {
    size_t end = path.find('/');
    std::string_view element = path.substr(0, end);
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        size_t cut = out.rfind('/');
        out.resize(cut == std::string_view::npos || cut < floor ? floor : cut);
        continue;
      }
      if (rooted) continue;  // the root's parent is the root
    }
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(element);
    if (element == "..") floor = out.size();  // a leading ".." of a relative path stays
  }
  if (out.empty()) out.push_back('.');
}

// Whether cleaning leaves the path as it is: no empty element and none that begins with a dot
// (which covers "." and ".."), no trailing separator. A leading one is allowed only where
// `may_be_rooted`. Nearly every URL path the router lets through is like this.
bool is_already_clean(std::string_view path, bool may_be_rooted) {
  if (path.empty() || path.front() == '.' || path.back() == '/') return false;
  if (!may_be_rooted && path.front() == '/') return false;
  // No "//" and no "/.": only the byte after each separator needs a look, and most names have
  // no separator at all.
  for (size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1))
    if (at + 1 < path.size() && (path[at + 1] == '/' || path[at + 1] == '.')) return false;
  return true;
}

}  // namespace

bool has_dot_dot_element(std::string_view path) {
  // Every request asks, and most paths hold no ".." at all: one search tells.
  auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  for (size_t at = path.find(".."); at != std::string_view::npos; at = path.find("..", at + 1)) {
    const bool starts_element = at == 0 || is_separator(path[at - 1]);
    const bool ends_element = at + 2 == path.size() || is_separator(path[at + 2]);
    if (starts_element && ends_element) return true;
  }
  return false;
}

char* FilePath::room(std::size_t bytes) {
  if (bytes <= sizeof storage_) return storage_;
  spilled_ = std::make_unique<char[]>(bytes);
  return spilled_.get();
}

void FilePath::finish(std::size_t size) {
  size_ = size;
  text_[size] = '\0';
}

FilePath::FilePath(std::string_view path) {
  text_ = room(path.size() + 1);
  std::memcpy(text_, path.data(), path.size());
  finish(path.size());
}

FilePath::FilePath(std::string_view folder, std::string_view name) {
  const std::size_t joined_size = folder.size() + 1 + name.size();
  if (is_already_clean(folder, true) && is_already_clean(name, false)) {
    text_ = room(joined_size + 1);
    PathWriter out(text_);
    out.append(folder);
    out.push_back('/');
    out.append(name);
    finish(out.size());
    return;
  }
  // The cleaned path, then the joined one it is cleaned from, in one piece of memory.
  const std::size_t cleaned_room = joined_size + 1;
  text_ = room(cleaned_room + joined_size);
  PathWriter joined(text_ + cleaned_room);
  joined.append(folder);
  if (!name.empty()) {
    joined.push_back('/');
    joined.append(name);
  }
  PathWriter out(text_);
  clean_into(std::string_view(text_ + cleaned_room, joined.size()), out);
  finish(out.size());
}

}  // namespace files
