// The ".." guard and lexical path cleaning for file names.
#include "files/file_path.h"

namespace files {

namespace {

// Lexical cleaning of a "/"-separated path into out, which must be empty.
void clean_into(std::string_view path, std::pmr::string& out) {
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
        out.resize(cut == std::pmr::string::npos || cut < floor ? floor : cut);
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

FilePath::FilePath(std::string_view path) {
  text_.assign(path);
}

FilePath::FilePath(std::string_view folder, std::string_view name) {
  std::pmr::string joined(&arena_);
  joined.reserve(folder.size() + name.size() + 1);
  joined.append(folder);
  if (!name.empty()) {
    joined.push_back('/');
    joined.append(name);
  }
  text_.reserve(joined.size() + 1);
  clean_into(joined, text_);
}

}  // namespace files
