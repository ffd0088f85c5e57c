// The request router: exact and subtree ("/x/") patterns matched segment by segment, the most
// specific winning, with canonicalising redirects. Filled before serving, then only read.
#pragma once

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
    std::string pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace http
