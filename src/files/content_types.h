// Content types by file extension: the built-in table, the operating system's own table
// overlaid on it once per process, and the media-type check that overlay relies on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/extension_map.h"

namespace files {

struct ContentTypeEntry {
  std::string_view extension;  // with its dot: ".js"
  std::string_view type;
};

// The built-in entries, sorted by extension, all in lower case.
std::span<const ContentTypeEntry> builtin_content_type_entries();

// Every file answer looks its extension up here: as written, then in lower case.
using ContentTypeTable = ExtensionMap;

ContentTypeTable builtin_content_types();

// True for an RFC 9110 media-type: type "/" subtype *( OWS ";" OWS [ name "=" value ] ), the
// value a token or a quoted-string.
bool is_valid_media_type(std::string_view text);

// One system entry (extension with its dot); false when the overlay's rules refuse it.
bool add_system_type(ContentTypeTable& table, std::string_view extension, std::string_view type);

// Applies a mime.types text: per line a media type, then extensions without dots; '#' starts
// a comment.
void overlay_system_types(ContentTypeTable& table, std::string_view mime_types_file_contents);

// The built-in table overlaid with the first of `mime_types_paths` that is a readable file.
ContentTypeTable load_content_types(std::span<const std::string_view> mime_types_paths);

// The built-in table overlaid with the system's own: the first readable mime.types of the
// usual places on Unix systems, the "Content Type" of each extension's key in
// HKEY_CLASSES_ROOT on Windows.
ContentTypeTable load_system_content_types();

// Looks `extension` (".js") up as written, then in lower case.
std::optional<std::string_view> lookup_content_type(const ContentTypeTable& table,
                                                    std::string_view extension);

// The process-wide table: built-in entries overlaid with the system's on first use.
std::optional<std::string_view> content_type_by_extension(std::string_view extension);

}  // namespace files
