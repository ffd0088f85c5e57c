// Content types by file extension: the built-in table, the system overlay with its three rules,
// and the RFC 9110 media-type grammar that decides which system values are usable. Where each
// system keeps its own table is system_content_types_posix.cpp and its Windows twin.
#include "files/content_types.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "http/ascii.h"

namespace files {

using http::iequals;
using http::is_token_char;
using http::skip_ows;

namespace {

constexpr auto kBuiltinContentTypes = std::to_array<ContentTypeEntry>({
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
});

size_t token_length(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && is_token_char(s[n])) ++n;
  return n;
}

constexpr bool is_qdtext(unsigned char c) {
  return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) ||
         (c >= 0x5D && c <= 0x7E) || c >= 0x80;
}

constexpr bool is_quoted_pair_char(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c <= 0x7E) || c >= 0x80;
}

// Length of the quoted-string at the front of s, or 0 when there is none.
size_t quoted_string_length(std::string_view s) {
  if (s.empty() || s.front() != '"') return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (i + 1 >= s.size() || !is_quoted_pair_char(static_cast<unsigned char>(s[i + 1]))) return 0;
      ++i;
    } else if (!is_qdtext(c)) {
      return 0;
    }
  }
  return 0;
}

struct MediaType {
  std::string_view type;
  std::string_view subtype;
  bool has_charset = false;
};

// Consumes one "name=value" parameter from the front of s.
bool take_parameter(std::string_view& s, MediaType& media_type) {
  const size_t name_length = token_length(s);
  if (name_length == 0 || name_length >= s.size() || s[name_length] != '=') return false;
  const std::string_view name = s.substr(0, name_length);
  s.remove_prefix(name_length + 1);
  const size_t value_length =
      !s.empty() && s.front() == '"' ? quoted_string_length(s) : token_length(s);
  if (value_length == 0) return false;
  s.remove_prefix(value_length);
  if (iequals(name, "charset")) media_type.has_charset = true;
  return true;
}

std::optional<MediaType> parse_media_type(std::string_view s) {
  MediaType media_type;
  const size_t type_length = token_length(s);
  if (type_length == 0 || type_length >= s.size() || s[type_length] != '/') return std::nullopt;
  media_type.type = s.substr(0, type_length);
  s.remove_prefix(type_length + 1);
  const size_t subtype_length = token_length(s);
  if (subtype_length == 0) return std::nullopt;
  media_type.subtype = s.substr(0, subtype_length);
  s.remove_prefix(subtype_length);
  while (!s.empty()) {
    s = skip_ows(s);
    if (s.empty() || s.front() != ';') return std::nullopt;
    s = skip_ows(s.substr(1));
    // The grammar lets a parameter be empty ("text/plain;" or ";;").
    if (s.empty() || s.front() == ';') continue;
    if (!take_parameter(s, media_type)) return std::nullopt;
  }
  return media_type;
}

// A system that maps scripts to plain text would make browsers refuse them as modules and
// workers, so that one value is never taken over.
bool is_plain_text_script(std::string_view extension, std::string_view type) {
  return iequals(extension, ".js") &&
         (iequals(type, "text/plain") || iequals(type, "text/plain; charset=utf-8"));
}

constexpr bool is_field_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Splits the next whitespace-separated field off the front of line.
std::string_view take_field(std::string_view& line) {
  size_t start = 0;
  while (start < line.size() && is_field_space(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !is_field_space(line[end])) ++end;
  const std::string_view field = line.substr(start, end - start);
  line.remove_prefix(end);
  return field;
}

void overlay_line(ContentTypeTable& table, std::string_view line) {
  line = line.substr(0, line.find('#'));
  const std::string_view type = take_field(line);
  if (type.empty()) return;
  std::string extension;
  for (std::string_view name = take_field(line); !name.empty(); name = take_field(line)) {
    extension.assign(".").append(name);
    add_system_type(table, extension, type);
  }
}

std::optional<std::string> read_regular_file(std::string_view path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in{std::string(path), std::ios::binary};
  if (!in) return std::nullopt;
  std::string contents{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return contents;
}

}  // namespace

std::span<const ContentTypeEntry> builtin_content_type_entries() {
  return kBuiltinContentTypes;
}

ContentTypeTable builtin_content_types() {
  ContentTypeTable table;
  for (const ContentTypeEntry& entry : kBuiltinContentTypes) table.put(entry.extension, entry.type);
  return table;
}

bool is_valid_media_type(std::string_view text) {
  return parse_media_type(text).has_value();
}

bool add_system_type(ContentTypeTable& table, std::string_view extension, std::string_view type) {
  if (extension.size() < 2 || extension.front() != '.') return false;
  const std::optional<MediaType> media_type = parse_media_type(type);
  if (!media_type || is_plain_text_script(extension, type)) return false;
  std::string value(type);
  // Text without a declared charset would leave browsers guessing; the build's texts are UTF-8.
  if (iequals(media_type->type, "text") && !media_type->has_charset) value += "; charset=utf-8";
  table.put(extension, value);
  return true;
}

void overlay_system_types(ContentTypeTable& table, std::string_view mime_types_file_contents) {
  std::string_view rest = mime_types_file_contents;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    overlay_line(table, rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
}

ContentTypeTable load_content_types(std::span<const std::string_view> mime_types_paths) {
  ContentTypeTable table = builtin_content_types();
  for (std::string_view path : mime_types_paths) {
    if (std::optional<std::string> contents = read_regular_file(path)) {
      overlay_system_types(table, *contents);
      break;
    }
  }
  return table;
}

std::optional<std::string_view> lookup_content_type(const ContentTypeTable& table,
                                                    std::string_view extension) {
  return table.find(extension);
}

std::optional<std::string_view> content_type_by_extension(std::string_view extension) {
  // Built on first use, thread-safely, and never changed afterwards.
  static const ContentTypeTable table = load_system_content_types();
  return lookup_content_type(table, extension);
}

}  // namespace files
