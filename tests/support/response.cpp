/*
 * Parses one HTTP/1.x answer from the front of a byte buffer. read_response_from takes the status
 * line and fields through a Reader, then picks the body's framing: none, chunked, Content-Length,
 * or everything up to the end. Reader erases what it consumes from the caller's buffer, so the
 * bytes of a following answer stay there for the next call. parse_response runs the same code on a
 * copy, with no source of more bytes.
 */
#include "support/response.h"

#include <cstdlib>

#include "http/ascii.h"

namespace testing_support {

namespace {

// Lines and byte counts over what is buffered, refilled on demand.
struct Reader {
  std::string& buf;
  const MoreBytes& more;

  // An empty `more` counts as the end of the bytes, so parse_response never waits for input.
  bool fill() { return more && more(buf); }
  std::optional<std::string> line() {
    for (;;) {
      size_t eol = buf.find("\r\n");
      if (eol != std::string::npos) {
        std::string l = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        return l;
      }
      if (!fill()) return std::nullopt;
    }
  }
  bool take(size_t n, std::string& out) {
    while (buf.size() < n)
      if (!fill()) return false;
    out.append(buf, 0, n);
    buf.erase(0, n);
    return true;
  }
  void take_all(std::string& out) {
    while (fill()) {
    }
    out += buf;
    buf.clear();
  }
};

bool read_chunks(Reader& in, std::string& body) {
  for (;;) {
    auto size_line = in.line();
    if (!size_line) return false;
    // Parsing stops at the first character that is not hexadecimal: "1a;x=y" gives 26 and the
    // extension is ignored.
    size_t n = std::strtoul(size_line->c_str(), nullptr, 16);
    if (n == 0) {
      for (;;) {
        auto trailer = in.line();
        if (!trailer) return false;
        if (trailer->empty()) return true;
      }
    }
    if (!in.take(n, body)) return false;
    std::string crlf;
    if (!in.take(2, crlf) || crlf != "\r\n") return false;
  }
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (http::iequals(n, name)) return v;
  return std::nullopt;
}

size_t Response::header_count(std::string_view name) const {
  size_t count = 0;
  for (const auto& [n, v] : headers) count += http::iequals(n, name);
  return count;
}

std::optional<Response> read_response_from(std::string& buffered, const MoreBytes& more,
                                           bool head) {
  Reader in{buffered, more};
  Response r;
  auto status = in.line();
  // "HTTP/1.1 200" is 12 characters long, with the code at offset 9.
  if (!status || status->size() < 12 || status->rfind("HTTP/1.", 0) != 0) return std::nullopt;
  r.status_line = *status;
  r.status = std::atoi(status->c_str() + 9);
  for (;;) {
    auto l = in.line();
    if (!l) return std::nullopt;
    if (l->empty()) break;
    size_t colon = l->find(':');
    if (colon == std::string::npos) return std::nullopt;
    r.headers.emplace_back(l->substr(0, colon),
                           std::string(http::trim_ows(std::string_view(*l).substr(colon + 1))));
  }
  // Decided before the length fields are looked at: an answer to HEAD may carry a Content-Length
  // with no body behind it.
  bool no_body = head || r.status == 304 || r.status == 204 || r.status / 100 == 1;
  if (no_body) return r;
  auto te = r.header("Transfer-Encoding");
  auto cl = r.header("Content-Length");
  if (te && *te == "chunked") {
    r.chunked = true;
    if (!read_chunks(in, r.body)) return std::nullopt;
  } else if (cl) {
    if (!in.take(std::strtoull(cl->c_str(), nullptr, 10), r.body)) return std::nullopt;
  } else {
    in.take_all(r.body);
  }
  return r;
}

std::optional<Response> parse_response(std::string_view& bytes, bool head) {
  std::string buf(bytes);
  std::optional<Response> r = read_response_from(buf, nullptr, head);
  // The copy only ever shrinks, so the difference is what was consumed: 100 bytes with 40 left
  // advance the view by 60, even when parsing failed.
  bytes.remove_prefix(bytes.size() - buf.size());
  return r;
}

}  // namespace testing_support
