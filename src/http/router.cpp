// The request router: pattern matching on the escaped path, the canonicalising redirects
// (clean form, trailing slash) and the answer to the "*" target.
#include "http/router.h"

#include <algorithm>

#include "http/ascii.h"
#include "http/clean_path.h"
#include "http/error_responder.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/status.h"

namespace http {

namespace {

// How a pattern relates to a path.
enum class Fit {
  none,
  equal,          // the same segments
  below,          // the pattern is a prefix of the path (a match only for a subtree)
  missing_slash,  // the path lacks only the pattern's final "/"
};

struct PathChar {
  char c;
  bool encoded;
};

// The character at `pos`, a %XX escape decoded. The parser has already rejected bad escapes;
// a stray "%" is still taken literally rather than read past the end.
PathChar next_path_char(std::string_view path, size_t& pos) {
  if (path[pos] == '%' && pos + 2 < path.size()) {
    int high = hex_digit(path[pos + 1]);
    int low = hex_digit(path[pos + 2]);
    if (high >= 0 && low >= 0) {
      pos += 3;
      return {char(high * 16 + low), true};
    }
  }
  return {path[pos++], false};
}

// Compares segment by segment, decoding the path as it goes, so no decoded copy is built.
Fit fit(std::string_view pattern, std::string_view escaped_path) {
  size_t i = 0;
  size_t pos = 0;
  while (i < pattern.size() && pos < escaped_path.size()) {
    PathChar pc = next_path_char(escaped_path, pos);
    // An encoded slash belongs to a segment's name; only a literal one separates segments.
    if (pc.c != pattern[i] || (pc.encoded && pc.c == '/')) return Fit::none;
    ++i;
  }
  if (i == pattern.size()) return pos == escaped_path.size() ? Fit::equal : Fit::below;
  return pattern.substr(i) == "/" ? Fit::missing_slash : Fit::none;
}

// The same for a path without escapes, where decoding changes nothing: plain comparisons.
Fit plain_fit(std::string_view pattern, std::string_view path) {
  if (path.starts_with(pattern)) return path.size() == pattern.size() ? Fit::equal : Fit::below;
  if (pattern.size() == path.size() + 1 && pattern.back() == '/' && pattern.starts_with(path))
    return Fit::missing_slash;
  return Fit::none;
}

// Most paths hold no escape, and matching them needs no decoding.
Fit fit_for(std::string_view pattern, std::string_view escaped_path, bool plain) {
  return plain ? plain_fit(pattern, escaped_path) : fit(pattern, escaped_path);
}

bool is_plain(std::string_view escaped_path) {
  return escaped_path.find('%') == std::string_view::npos;
}

// The Location as the text of the redirect body's link: the five characters that could end
// the attribute or start markup become references. The template engine escapes by its own,
// different rules; the two serve different texts and are not one function.
void append_redirect_link_text(std::string& out, std::string_view text) {
  constexpr std::string_view kSpecial = "&<>\"'";
  constexpr std::string_view kReferences[] = {"&amp;", "&lt;", "&gt;", "&#34;", "&#39;"};
  for (char c : text) {
    const size_t which = kSpecial.find(c);
    if (which == std::string_view::npos) {
      out += c;
    } else {
      out += kReferences[which];
    }
  }
}

// 301 to `location`. GET and HEAD also get a small HTML link, as browsers expect of a page.
void redirect(ResponseWriter& w, const Request& r, std::string location) {
  if (r.has_query) {
    location += '?';
    location += r.query;
  }
  w.headers().set("Location", location);
  bool is_get = r.method == Method::get;
  if (is_get || r.method == Method::head)
    w.headers().set("Content-Type", "text/html; charset=utf-8");
  w.write_header(301);
  if (!is_get) return;
  std::string body = "<a href=\"";
  append_redirect_link_text(body, location);
  body += "\">";
  body += status_text(301);
  body += "</a>.\n\n";
  w.write(body);
}

// "*" names the server, not a resource. The server answers OPTIONS itself before routing;
// anything else, the HTTP/2 preface's "PRI *" included, is refused and the connection dropped.
void refuse_asterisk(ResponseWriter& w) {
  w.headers().set("Connection", "close");
  w.write_header(400);
}

}  // namespace

void Router::handle(std::string_view pattern, Handler handler) {
  auto same = std::find_if(routes_.begin(), routes_.end(),
                           [&](const Route& route) { return route.pattern == pattern; });
  if (same != routes_.end()) {
    same->handler = handler;
    return;
  }
  auto shorter = std::find_if(routes_.begin(), routes_.end(), [&](const Route& route) {
    return route.pattern.size() < pattern.size();
  });
  bool subtree = !pattern.empty() && pattern.back() == '/';
  routes_.insert(shorter, Route{std::string(pattern), handler, subtree});
}

// The routes from the longest pattern that is at most `length` long: a longer one cannot fit
// a path of that length, escaped or not, since decoding only shortens a path.
std::span<const Router::Route> Router::no_longer_than(size_t length) const {
  auto first = std::partition_point(routes_.begin(), routes_.end(), [&](const Route& route) {
    return route.pattern.size() > length;
  });
  return std::span<const Route>(first, routes_.end());
}

const Router::Route* Router::most_specific(std::string_view escaped_path) const {
  const bool plain = is_plain(escaped_path);
  for (const Route& route : no_longer_than(escaped_path.size())) {
    Fit f = fit_for(route.pattern, escaped_path, plain);
    if (f == Fit::equal || (f == Fit::below && route.subtree)) return &route;
  }
  return nullptr;
}

bool Router::subtree_wants_slash(std::string_view escaped_path) const {
  // A path ending in "/" never lacks a clean pattern's final slash, so only the fit decides.
  const bool plain = is_plain(escaped_path);
  const std::span<const Route> routes = no_longer_than(escaped_path.size() + 1);
  return std::any_of(routes.begin(), routes.end(), [&](const Route& route) {
    return route.subtree && fit_for(route.pattern, escaped_path, plain) == Fit::missing_slash;
  });
}

Handler match(const Router& router, std::string_view escaped_path) {
  const Router::Route* route = router.most_specific(escaped_path);
  return route ? route->handler : nullptr;
}

void Router::serve(ResponseWriter& w, const Request& r) const {
  if (r.target == "*") {
    refuse_asterisk(w);
    return;
  }
  std::string_view path = r.escaped_path;
  // CONNECT names an authority rather than a path, so there is nothing to clean.
  if (r.method != Method::connect && !is_clean_path(path)) {
    redirect(w, r, clean_path(path));
    return;
  }
  const Route* route = most_specific(path);
  // An exact route wins over the slash redirect; a matching subtree, necessarily shorter, does
  // not. A path that fits a clean pattern is itself clean, so the two redirects never compete.
  if ((!route || route->subtree) && subtree_wants_slash(path)) {
    redirect(w, r, std::string(path) + '/');
    return;
  }
  if (!route || !route->handler) {
    not_found(w);
    return;
  }
  route->handler(w, r);
}

}  // namespace http
