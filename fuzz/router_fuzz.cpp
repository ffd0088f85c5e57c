// Fuzz target: path cleaning and route matching. The router redirects to clean_path whenever
// is_clean_path says no, so the two must agree or a request loops between redirects; and the
// file routes must only ever be reached by the paths they name.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "http/clean_path.h"
#include "http/request.h"
#include "http/request_parser.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/route_list.h"

namespace {

void game(http::ResponseWriter& w, const http::Request&) {
  w.write_header(404);
}
void static_file(http::ResponseWriter& w, const http::Request&) {
  w.write_header(200);
}
void templates_dir(http::ResponseWriter& w, const http::Request&) {
  w.write_header(206);
}

http::Router make_routes() {
  http::Router r;
  testing_support::add_program_routes(r, game, static_file, templates_dir);
  return r;
}

void check_cleaning(std::string_view path) {
  std::string cleaned = http::clean_path(path);
  fuzz::expect(http::is_clean_path(path) == (cleaned == path), "is_clean_path agrees");
  fuzz::expect(http::clean_path(cleaned) == cleaned, "cleaning is idempotent");
  fuzz::expect(http::is_clean_path(cleaned), "a cleaned path is clean");
  fuzz::expect(cleaned.front() == '/', "leading slash");
  fuzz::expect(cleaned.find("//") == std::string::npos, "slashes collapsed");
  std::string_view c = cleaned;
  for (std::string_view dots : {"/./", "/../"})
    fuzz::expect(c.find(dots) == std::string::npos, "dot elements resolved");
  fuzz::expect(c == "/" || (!c.ends_with("/.") && !c.ends_with("/..")), "no trailing dots");
  if (!path.empty() && path.back() == '/')
    fuzz::expect(c.back() == '/', "a trailing slash survives");
}

// Whether escaping `c` as %XX leaves its meaning alone: a literal "/" separates segments and
// an escaped one does not, so slashes stay as written.
bool may_escape(char c) {
  return c != '/';
}

std::string escape_some(std::string_view path, std::string_view choices) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    bool escape = i < choices.size() && (choices[i] & 1) && may_escape(path[i]);
    if (!escape) {
      out += path[i];
      continue;
    }
    auto u = static_cast<unsigned char>(path[i]);
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

void check_matching(const http::Router& routes, std::string_view path, std::string_view choices) {
  http::Handler handler = http::match(routes, path);
  if (!path.empty() && path.front() == '/')
    fuzz::expect(handler != nullptr, "\"/\" catches every path");

  std::string decoded;
  if (http::decode_path(path, decoded)) {
    if (handler == static_file) {
      bool named = false;
      for (std::string_view route : testing_support::kFileRoutes) named = named || decoded == route;
      fuzz::expect(named, "a file route is reached only by its own path");
    }
    if (handler == templates_dir)
      fuzz::expect(decoded.starts_with(testing_support::kFolderRoute),
                   "the folder route stays in its subtree");
  }

  // Segments are compared decoded, so escaping ordinary characters changes nothing.
  if (path.find('%') == std::string_view::npos)
    fuzz::expect(http::match(routes, escape_some(path, choices)) == handler,
                 "matching depends on escaping");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const http::Router routes = make_routes();
  fuzz::Input in(data, size);
  size_t split = in.take_u8();
  std::string_view rest = in.rest();
  split = std::min(split, rest.size());
  std::string_view choices = rest.substr(0, split);
  fuzz::ExactCopy path(rest.substr(split));

  check_cleaning(path.view());
  check_matching(routes, path.view(), choices);
  return 0;
}
