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
  // One pass, counting the bytes since the last separator: every request asks this.
  size_t element_length = 0;
  bool only_dots = true;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (element_length == 2 && only_dots) return true;
      element_length = 0;
      only_dots = true;
    } else {
      ++element_length;
      only_dots = only_dots && c == '.';
    }
  }
  return element_length == 2 && only_dots;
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
