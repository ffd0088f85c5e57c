// The router: pattern matching on escaped paths, and, through an in-memory connection with the
// program's own route table, which handler runs for each target and the exact redirects.
#include "http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "http/connection.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "support/guarded_bytes.h"
#include "support/memory_connection.h"
#include "support/route_list.h"
#include "support/test_support.h"

namespace {

using http::ConnectionEnd;
using testing_support::MemoryRun;
using testing_support::parse_response;
using testing_support::printable;
using testing_support::request;
using testing_support::Response;
using testing_support::serve_in_memory;
using testing_support::without_dates;

// Stand-ins for the program's handlers: each answers with its name and the decoded path.
void answer_as(http::ResponseWriter& w, const http::Request& r, std::string_view name) {
  std::string body(name);
  body += ' ';
  body += r.path;
  w.write(body);
}
void game(http::ResponseWriter& w, const http::Request& r) {
  answer_as(w, r, "game");
}
void static_file(http::ResponseWriter& w, const http::Request& r) {
  answer_as(w, r, "static");
}
void templates_dir(http::ResponseWriter& w, const http::Request& r) {
  answer_as(w, r, "templates");
}
void nested(http::ResponseWriter& w, const http::Request& r) {
  answer_as(w, r, "nested");
}

// The program's ten routes, in its order of registration, with the stand-ins.
void add_program_routes(http::Router& router) {
  testing_support::add_program_routes(router, game, static_file, templates_dir);
}

// Paths the request parser never produces still have to match sanely, without reading past
// the end of the path.
TEST(RouterMatch, EscapedPathsTable) {
  http::Router router;
  add_program_routes(router);
  router.handle("/templates/sub/", nested);

  struct Case {
    std::string_view escaped_path;
    http::Handler expected;
  };
  const Case cases[] = {
      {"/", game},
      {"/Talvora.js", static_file},
      {"/Talvora%2Ejs", static_file},
      {"/Talvora%2ejs", static_file},
      {"/%54alvora.js", static_file},
      {"/Talvora.js%", game},
      {"/Talvora.js%2", game},
      {"/Talvora.j%", game},
      {"/Talvora.j%7", game},
      {"/%", game},
      {"/Talvora.jsx", game},
      {"/Talvora.j", game},
      {"/Talvora.js/", game},
      {"/templates/", templates_dir},
      {"/templates/x", templates_dir},
      {"/templates%2Fx", game},
      {"/templates%2f", game},
      {"/templates", game},
      {"/templatesx/", game},
      // The longer subtree wins whatever the order of registration.
      {"/templates/sub/", nested},
      {"/templates/sub/a/b", nested},
      {"/templates/sub", templates_dir},
      {"/templates/subx", templates_dir},
      {"/templates/sub%2F", templates_dir},
      // Without a leading slash nothing matches, not even "/".
      {"", nullptr},
      {"Talvora.js", nullptr},
      {"%2FTalvora.js", nullptr},
  };
  testing_support::GuardedBytes bytes;
  ASSERT_TRUE(bytes.ok());
  for (const Case& c : cases) {
    // Against a guard page, so a read past the end faults rather than finding a NUL.
    EXPECT_EQ(http::match(router, bytes.place(c.escaped_path)), c.expected) << c.escaped_path;
  }
}

TEST(RouterMatch, LaterRegistrationOfAPatternReplacesTheHandler) {
  http::Router router;
  router.handle("/", game);
  router.handle("/Talvora.js", game);
  router.handle("/Talvora.js", static_file);
  EXPECT_EQ(http::match(router, "/Talvora.js"), static_file);
  EXPECT_EQ(http::match(router, "/other"), game);
}

const http::Router& program_routes() {
  static const http::Router router = [] {
    http::Router r;
    add_program_routes(r);
    return r;
  }();
  return router;
}

// The one answer to `method target` through `router`, in memory.
std::optional<Response> send(std::string_view method, std::string_view target,
                             const http::Router& router = program_routes()) {
  MemoryRun run = serve_in_memory(router, request(method, target));
  std::string_view output = run.output;
  return parse_response(output, method == "HEAD");
}

struct RoutingCase {
  std::string_view method;
  std::string_view target;
  int status;
  std::string_view handler_or_location;  // the handler's name for 200, "Location" for 301
  std::string_view path;                 // the decoded path the handler saw
};

const RoutingCase kRoutingCases[] = {
    {"GET", "/", 200, "game", "/"},
    {"POST", "/", 200, "game", "/"},
    {"GET", "/Talvora.icon.png", 200, "static", "/Talvora.icon.png"},
    {"GET", "/Talvora.apple-touch-icon.png", 200, "static", "/Talvora.apple-touch-icon.png"},
    {"GET", "/Talvora.png", 200, "static", "/Talvora.png"},
    {"GET", "/Talvora.js", 200, "static", "/Talvora.js"},
    {"GET", "/Talvora.pck", 200, "static", "/Talvora.pck"},
    {"GET", "/Talvora.wasm", 200, "static", "/Talvora.wasm"},
    {"GET", "/Talvora.audio.position.worklet.js", 200, "static",
     "/Talvora.audio.position.worklet.js"},
    {"GET", "/Talvora.audio.worklet.js", 200, "static", "/Talvora.audio.worklet.js"},
    {"GET", "/Talvora.js?v=2", 200, "static", "/Talvora.js"},
    {"GET", "/Talvora%2Ejs", 200, "static", "/Talvora.js"},
    // Exact patterns are case-sensitive and whole.
    {"GET", "/TALVORA.JS", 200, "game", "/TALVORA.JS"},
    {"GET", "/Talvora.html", 200, "game", "/Talvora.html"},
    {"GET", "/Talvora.js/", 200, "game", "/Talvora.js/"},
    {"GET", "/Talvora", 200, "game", "/Talvora"},
    {"GET", "/index.html", 200, "game", "/index.html"},
    // The subtree and its neighbours.
    {"GET", "/templates/", 200, "templates", "/templates/"},
    {"GET", "/templates/Talvora.html", 200, "templates", "/templates/Talvora.html"},
    {"GET", "/templates/sub/", 200, "templates", "/templates/sub/"},
    {"GET", "/templat%65s/x", 200, "templates", "/templates/x"},
    {"GET", "/templates/%2E%2E/x", 200, "templates", "/templates/../x"},
    {"GET", "/templates/..%5CTalvora.js", 200, "templates", "/templates/..\\Talvora.js"},
    {"GET", "/templates%2Fx", 200, "game", "/templates/x"},
    {"GET", "/templates%2F", 200, "game", "/templates/"},
    {"GET", "/templatesx", 200, "game", "/templatesx"},
    // Trailing-slash redirect, the query carried over.
    {"GET", "/templates", 301, "/templates/", ""},
    {"GET", "/templates?a=1", 301, "/templates/?a=1", ""},
    {"GET", "/templates?", 301, "/templates/?", ""},
    {"GET", "/templat%65s", 301, "/templat%65s/", ""},
    {"POST", "/templates", 301, "/templates/", ""},
    {"HEAD", "/templates", 301, "/templates/", ""},
    // Clean-form redirect, escapes and query carried over unchanged.
    {"GET", "/templates/../Talvora.js", 301, "/Talvora.js", ""},
    {"GET", "//Talvora.js", 301, "/Talvora.js", ""},
    {"GET", "/./Talvora.js?v=2", 301, "/Talvora.js?v=2", ""},
    {"GET", "//a%20b", 301, "/a%20b", ""},
    {"GET", "/templates//x%2Fy", 301, "/templates/x%2Fy", ""},
    {"GET", "/templates/./..", 301, "/", ""},
    {"GET", "/templates/.", 301, "/templates", ""},
    {"GET", "/templates/x/../", 301, "/templates/", ""},
    {"GET", "/../../Talvora.js", 301, "/Talvora.js", ""},
    {"DELETE", "//Talvora.js", 301, "/Talvora.js", ""},
    // Absolute-form targets route by their path alone.
    {"GET", "http://example.com/Talvora.js", 200, "static", "/Talvora.js"},
    {"GET", "http://example.com//Talvora.js", 301, "/Talvora.js", ""},
};

TEST(RouterServing, RoutingTable) {
  for (const RoutingCase& c : kRoutingCases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    auto response = send(c.method, c.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    if (c.status == 301) {
      EXPECT_EQ(response->header("Location"), std::string(c.handler_or_location));
    } else {
      EXPECT_EQ(response->body, std::string(c.handler_or_location) + " " + std::string(c.path));
      EXPECT_FALSE(response->header("Location"));
    }
  }
}

// A redirect is a whole answer on a connection that goes on: for GET, a link to the target
// beside Location; for HEAD, the same headers and no body; for other methods, no body at all.
TEST(RouterServing, RedirectAnswersExactly) {
  auto link = [](std::string_view href) {
    return "<a href=\"" + std::string(href) + "\">Moved Permanently</a>.\n\n";
  };
  auto moved = [](std::string_view location, std::string_view rest) {
    return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + std::string(location) + "\r\n" +
           std::string(rest);
  };
  const struct Case {
    std::string_view method;
    std::string_view target;
    std::string answer;  // Date values as "<date>"
  } cases[] = {
      {"GET", "/templates",
       moved("/templates/",
             "Content-Type: text/html; charset=utf-8\r\nContent-Length: 46\r\n"
             "Date: <date>\r\n\r\n") +
           link("/templates/")},
      {"GET", "/templates?x=1",
       moved("/templates/?x=1",
             "Content-Type: text/html; charset=utf-8\r\nContent-Length: "
             "50\r\nDate: <date>\r\n\r\n") +
           link("/templates/?x=1")},
      // no body is written, so there is no length to tell
      {"HEAD", "//Talvora.js",
       moved("/Talvora.js", "Content-Type: text/html; charset=utf-8\r\nDate: <date>\r\n\r\n")},
      {"POST", "/templates", moved("/templates/", "Content-Length: 0\r\nDate: <date>\r\n\r\n")},
      {"PUT", "/templates", moved("/templates/", "Content-Length: 0\r\nDate: <date>\r\n\r\n")},
      {"DELETE", "/templates", moved("/templates/", "Content-Length: 0\r\nDate: <date>\r\n\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    MemoryRun run = serve_in_memory(program_routes(),
                                    request(c.method, c.target) + request("GET", "/Talvora.js"));
    std::string_view output = run.output;
    ASSERT_TRUE(parse_response(output, c.method == "HEAD"));
    EXPECT_EQ(printable(without_dates(run.output.substr(0, run.output.size() - output.size()))),
              printable(c.answer));
    EXPECT_EQ(run.answered, 2);
  }
}

// The link repeats the target inside an attribute, so every character that could end the
// attribute or start markup is escaped there; Location carries the target as it came.
TEST(RouterServing, RedirectLinkEscapesTheTarget) {
  struct Case {
    std::string_view target;
    std::string_view location;
    std::string_view href;
  };
  const Case cases[] = {
      {"/templates?a=1&b='x'", "/templates/?a=1&b='x'", "/templates/?a=1&amp;b=&#39;x&#39;"},
      {"/templates?q=\"><script>&'", "/templates/?q=\"><script>&'",
       "/templates/?q=&#34;&gt;&lt;script&gt;&amp;&#39;"},
      // the clean-form redirect, with the characters in the path
      {"//\"<b>'&", "/\"<b>'&", "/&#34;&lt;b&gt;&#39;&amp;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto response = send("GET", c.target);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 301);
    EXPECT_EQ(response->header("Location"), std::string(c.location));
    EXPECT_EQ(response->body, "<a href=\"" + std::string(c.href) + "\">Moved Permanently</a>.\n\n");
  }
}

// An exact pattern and the subtree below it: the exact one answers, so there is no redirect.
TEST(RouterServing, ExactPatternBeatsTheTrailingSlashRedirect) {
  http::Router router;
  router.handle("/", game);
  router.handle("/docs", static_file);
  router.handle("/docs/", templates_dir);
  auto exact = send("GET", "/docs", router);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->status, 200);
  EXPECT_EQ(exact->body, "static /docs");
  auto below = send("GET", "/docs/x", router);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->body, "templates /docs/x");
}

TEST(RouterServing, ConnectIsNotCleaned) {
  auto response = send("CONNECT", "//Talvora.js");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "game //Talvora.js");
}

// "*" names the server, not a resource: the server answers OPTIONS itself, and whatever else
// reaches the router with it, the HTTP/2 preface's "PRI *" included, is refused and the
// connection dropped rather than kept alive as HTTP/1. No "Connection: close" from the
// client: the close must come from the answer.
TEST(RouterServing, AsteriskTargetIsRefusedAndTheConnectionClosed) {
  for (std::string_view raw :
       {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "GET * HTTP/1.1\r\nHost: localhost\r\n\r\n",
        "POST * HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
        "DELETE * HTTP/1.1\r\nHost: localhost\r\n\r\n"}) {
    SCOPED_TRACE(printable(raw));
    MemoryRun run = serve_in_memory(program_routes(), std::string(raw) + request("GET", "/"));
    EXPECT_EQ(printable(without_dates(run.output)),
              "HTTP/1.1 400 Bad Request\\r\\nConnection: close\\r\\nContent-Length: 0\\r\\n"
              "Date: <date>\\r\\n\\r\\n");
    EXPECT_EQ(run.end, ConnectionEnd::close_lingering);
    EXPECT_EQ(run.answered, 0);
  }
}

}  // namespace
