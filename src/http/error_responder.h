// The one builder of plain-text error answers, so each kind always carries the same headers.
#pragma once

#include <string_view>

namespace http {

class ResponseWriter;

// Status `status` with `message` and a line feed as a text/plain body.
[[gnu::cold]] void http_error(ResponseWriter& w, std::string_view message, int status);

// 404 "404 page not found".
[[gnu::cold]] void not_found(ResponseWriter& w);

}  // namespace http
