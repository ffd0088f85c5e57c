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

// Whether cleaning leaves the path as it is: no empty element and none that begins with a dot
// (which covers "." and ".."), no trailing separator. A leading one is allowed only where
// `may_be_rooted`. Nearly every URL path the router lets through is like this.
bool is_already_clean(std::string_view path, bool may_be_rooted) {
  if (path.empty() || path.front() == '.' || path.back() == '/') return false;
  if (!may_be_rooted && path.front() == '/') return false;
  return path.find("//") == std::string_view::npos && path.find("/.") == std::string_view::npos;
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
  if (is_already_clean(folder, true) && is_already_clean(name, false)) {
    text_.reserve(folder.size() + 1 + name.size());
    text_.append(folder).append(1, '/').append(name);
    return;
  }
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
