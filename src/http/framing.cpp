// The framing decision: Content-Length for a known body, chunked or the end of the connection
// for a streamed one, and the Connection field that tells the client what follows.
#include "http/framing.h"

namespace http {

namespace {

void choose_body(const FramingFacts& f, Framing& out) {
  if (f.declared_length) {
    out.body = BodyFraming::length;
    out.length = *f.declared_length;
    return;
  }
  if (!body_allowed_for(f.status)) return;
  if (f.complete) {
    // A HEAD answer learns its length only from what the handler wrote.
    if (f.head_request && f.written == 0) return;
    out.body = BodyFraming::length;
    out.length = f.written;
    out.set_length = true;
    return;
  }
  if (f.head_request) return;
  if (f.version_minor >= 1) {
    out.body = BodyFraming::chunked;
  } else {
    out.body = BodyFraming::until_close;  // HTTP/1.0 knows no chunks
    out.close = true;
  }
}

}  // namespace

Framing decide_framing(const FramingFacts& f) {
  Framing out;
  choose_body(f, out);
  if (f.handler_connection_close || f.request_wants_close || f.server_wants_close) out.close = true;
  // HTTP/1.0 closes unless told otherwise; HTTP/1.1 persists unless told otherwise.
  if (f.version_minor == 0) {
    if (!out.close) out.connection = ConnectionField::keep_alive;
  } else if (out.close && !f.handler_set_connection) {
    out.connection = ConnectionField::close;
  }
  return out;
}

}  // namespace http
