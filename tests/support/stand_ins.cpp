// The shared stand-in handlers.
#include "support/stand_ins.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "http/request.h"
#include "http/response_writer.h"

namespace testing_support {

// The letter at index i is 'a' + i % 26, so index 27 holds 'b' again.
std::string letters(size_t n) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

size_t number_after(std::string_view path, std::string_view prefix) {
  size_t n = 0;
  // Only the prefix's length counts. Capping it at the path's length leaves an empty view for a
  // short path, and from_chars then leaves n at 0.
  path.remove_prefix(std::min(prefix.size(), path.size()));
  std::from_chars(path.data(), path.data() + path.size(), n);
  return n;
}

void echo(http::ResponseWriter& w, const http::Request& r) {
  w.write(std::string(r.method_name) + " " + std::string(r.target));
}

void write_in_pieces(http::ResponseWriter& w, std::string_view body) {
  // A body of 1500 bytes goes out as 700, 700 and 100, and an empty one makes no write.
  for (size_t at = 0; at < body.size(); at += 700) w.write(body.substr(at, 700));
}

void sized(http::ResponseWriter& w, const http::Request& r) {
  write_in_pieces(w, letters(number_after(r.path, "/size/")));
}

void throwing(http::ResponseWriter& w, const http::Request&) {
  w.write("partial answer");
  throw std::runtime_error("boom");
}

}  // namespace testing_support
