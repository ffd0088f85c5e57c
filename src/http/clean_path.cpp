// Lexical cleaning of URL paths.
#include "http/clean_path.h"

namespace http {

namespace {

bool is_dot_element(std::string_view element) {
  return element == "." || element == "..";
}

// Drops the last "/element" of a cleaned prefix; the root has none to drop.
void pop_element(std::string& out) {
  size_t slash = out.rfind('/');
  out.resize(slash == std::string::npos ? 0 : slash);
}

}  // namespace

std::string clean_path(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    if (element == "..") {
      pop_element(out);
    } else if (!element.empty() && element != ".") {
      out += '/';
      out += element;
    }
    pos = end + 1;
  }
  if (out.empty()) return "/";
  if (path.back() == '/') out += '/';
  return out;
}

bool is_clean_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Every element after the leading slash must be a real name; only the very last may be
  // empty, which is the trailing slash (or the root itself).
  size_t pos = 1;
  for (;;) {
    size_t end = path.find('/', pos);
    bool last = end == std::string_view::npos;
    std::string_view element = path.substr(pos, last ? std::string_view::npos : end - pos);
    if (is_dot_element(element)) return false;
    if (last) return true;
    if (element.empty()) return false;
    pos = end + 1;
  }
}

}  // namespace http
