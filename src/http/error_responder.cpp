// Plain-text error answers.
#include "http/error_responder.h"

#include "http/response_writer.h"

namespace http {

void http_error(ResponseWriter& w, std::string_view message, int status) {
  HeaderMap& h = w.headers();
  // A length set earlier for another body would not match this text, which is the message plus one
  // line feed, so it is dropped before the head is written.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.write_header(status);
  w.write(message);
  w.write("\n");
}

void not_found(ResponseWriter& w) {
  http_error(w, "404 page not found", 404);
}

}  // namespace http
