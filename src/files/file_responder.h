// Answers a request with a file: content type, Last-Modified, conditional requests and byte
// ranges.
#pragma once

#include <string_view>

namespace http {
class ResponseWriter;
struct Request;
}  // namespace http

namespace files {

class OpenedFile;

void serve_file(http::ResponseWriter& w, const http::Request& r, std::string_view path);
// The same, for a file the caller has already opened from `path`.
void serve_opened_file(http::ResponseWriter& w, const http::Request& r, std::string_view path,
                       const OpenedFile& file);

}  // namespace files
