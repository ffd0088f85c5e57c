// The request router: exact and subtree ("/x/") patterns matched segment by segment, the most
// specific winning, with canonicalising redirects. Filled before serving, then only read.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace http {

class Router {
 public:
  void handle(std::string_view pattern, Handler handler);
  void serve(ResponseWriter& w, const Request& r) const;

 private:
  struct Route {
    std::string pattern;  // decoded text
    Handler handler;
    bool subtree;  // the pattern ends in "/"
  };

  std::span<const Route> no_longer_than(size_t length) const;
  const Route* most_specific(std::string_view escaped_path) const;
  bool subtree_wants_slash(std::string_view escaped_path) const;
  friend Handler match(const Router& router, std::string_view escaped_path);

  std::vector<Route> routes_;  // longest pattern first, so the first match is the most specific
};

// The handler of the most specific pattern that `escaped_path` matches; nullptr for none.
Handler match(const Router& router, std::string_view escaped_path);

}  // namespace http
