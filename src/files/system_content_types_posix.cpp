// The system's own content types on Unix systems: a mime.types file.
#include <array>
#include <string_view>

#include "files/content_types.h"

namespace files {

namespace {

// Where Unix systems keep their table, in order of preference.
constexpr auto kSystemMimeTypesPaths = std::to_array<std::string_view>({
    "/etc/mime.types",
    "/etc/apache2/mime.types",
    "/etc/apache/mime.types",
    "/etc/httpd/conf/mime.types",
});

}  // namespace

ContentTypeTable load_system_content_types() {
  return load_content_types(kSystemMimeTypesPaths);
}

}  // namespace files
