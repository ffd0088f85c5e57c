// Answers a request with a file: content type, Last-Modified, conditional requests and byte
// ranges.
#pragma once

#include <string_view>

namespace http {

class ResponseWriter;
struct Request;

void serve_file(ResponseWriter& w, const Request& r, std::string_view path);

}  // namespace http
