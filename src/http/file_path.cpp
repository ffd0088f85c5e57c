/*
 * Checks and cleans paths purely as text, without asking the file system, so symbolic links play
 * no part in how ".." resolves.
 */
#include "http/file_path.h"

#include <vector>

namespace http {

bool has_dot_dot_element(std::string_view path) {
  while (!path.empty()) {
    size_t end = path.find_first_of("/\\");
    // Only a whole element counts: "a/../b" matches, "a..b" does not.
    if (path.substr(0, end) == "..") return true;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return false;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!name.empty()) {
    joined.push_back('/');
    joined.append(name);
  }
  bool rooted = !joined.empty() && joined.front() == '/';
  std::vector<std::string_view> elements;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t end = rest.find('/');
    std::string_view element = rest.substr(0, end);
    if (element == "..") {
      // A ".." cancels the element before it; with none left, a rooted path drops it ("/../a"
      // gives "/a") while a relative one keeps it ("../a").
      if (!elements.empty() && elements.back() != "..") elements.pop_back();
      else if (!rooted) elements.push_back(element);
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(elements[i]);
  }
  // Elements that cancel out entirely, as in "a/..", leave the current directory.
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace http
