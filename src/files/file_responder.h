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

// The URL path decides first: a ".." element is refused (400), an index page is redirected to
// its folder (301); then the file at `path`.
void serve_file(http::ResponseWriter& w, const http::Request& r, std::string_view path);

// Whether an opened path names something to serve; the program decides, the responder asks.
using FileCheck = bool (*)(const OpenedFile& file);

// `name` inside `folder`, as the program's file routes serve it: the ".." guard first, then a
// name for which `exists` is false is not found (404) before anything else is decided of it,
// the index-page redirect included; the rest as serve_file.
void serve_from_folder(http::ResponseWriter& w, const http::Request& r, std::string_view folder,
                       std::string_view name, FileCheck exists);

}  // namespace files
