// The names Windows reads as something other than a plain file: a URL path naming one must be
// answered "not found" before anything is opened. Pure text rules, so they are tested on every
// system; the Windows build applies them beside the ".." guard.
#pragma once

#include <array>
#include <string_view>

namespace files {

namespace windows_names_detail {

inline char upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

inline bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// COM and LPT ports end in a digit, or in the superscript one, two or three (UTF-8).
inline bool is_port_number(std::string_view s) {
  if (s.size() == 1) return s[0] >= '0' && s[0] <= '9';
  return s == "\xC2\xB9" || s == "\xC2\xB2" || s == "\xC2\xB3";
}

// A device name takes the element over whatever follows it after a dot ("nul.txt",
// "Con.tar.gz"), and spaces before that dot do not count ("AUX .js").
inline bool is_device_name(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  constexpr std::array<std::string_view, 4> kDevices{"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kDevices)
    if (same_letters(base, device)) return true;
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  return (same_letters(prefix, "COM") || same_letters(prefix, "LPT")) &&
         is_port_number(base.substr(3));
}

// ':' opens a stream ("Talvora.js::$DATA") or names a drive ("C:"); Windows drops a trailing
// dot or space, so "index.html." would reach "index.html"; a backslash separates elements.
inline bool is_special_element(std::string_view element) {
  if (element.empty() || element == "." || element == "..") return false;
  if (element.find_first_of(":\\") != std::string_view::npos) return true;
  if (element.back() == '.' || element.back() == ' ') return true;
  return is_device_name(element);
}

}  // namespace windows_names_detail

// Whether any "/"-separated element of `path` is one Windows would not read as a plain file
// of that exact name.
inline bool has_windows_special_element(std::string_view path) {
  while (!path.empty()) {
    const size_t end = path.find('/');
    if (windows_names_detail::is_special_element(path.substr(0, end))) return true;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace files
