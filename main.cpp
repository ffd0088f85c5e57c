// talvora-server: serves a game's browser build from the "templates" folder of the working
// directory. The page at "/" is rendered from templates/Talvora.html on every request; the
// build's other files are served as they lie on disk.
#include <cstdio>
#include <string>
#include <string_view>

#include "files/file_responder.h"
#include "files/opened_file.h"
#include "files/whole_file.h"
#include "http/console_window.h"
#include "http/error_responder.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "http/server.h"
#include "net/fiber.h"
#include "tmpl/template.h"

namespace {

constexpr const char* kListenAddress = ":8181";
constexpr std::string_view kContentFolder = "templates";
constexpr const char* kPagePath = "templates/Talvora.html";
constexpr std::string_view kPageName = "Talvora.html";
constexpr std::string_view kTemplatesPrefix = "/templates/";

// The route table; filled once by main before serving, then only read.
http::Router routes;

// The page's output goes straight into the answer's body, piece by piece.
class BodySink final : public tmpl::Sink {
 public:
  explicit BodySink(http::ResponseWriter& w) : w_(w) {}
  void write(std::string_view bytes) override { w_.write(bytes); }
  // A page that loops without printing learns of a departed client only by asking.
  bool closed() const override { return w_.failed() || w_.peer_gone(); }

 private:
  http::ResponseWriter& w_;
};

// The handlers' names are in upper camel case on purpose, unlike the rest of the tree: they are
// the names the route table is documented and discussed by.

// Renders templates/Talvora.html at "/"; every other path that reaches it is not found.
void Game(http::ResponseWriter& w, const http::Request& r) {
  if (r.path != "/") return http::not_found(w);
  std::string page;
  std::string failure = files::read_whole_file(kPagePath, page);
  tmpl::Template parsed;
  if (failure.empty()) failure = tmpl::parse(kPageName, page, parsed);
  if (!failure.empty()) return http::http_error(w, "Error parsing template: " + failure, 500);
  BodySink body(w);
  tmpl::ExecOptions options;
  options.yield = net::yield;  // a page that loops for long must not stall other visitors
  options.stack_bottom = net::current_stack_bounds().lowest;  // the fiber's, not the thread's
  failure = tmpl::execute(parsed, body, options);
  if (!failure.empty()) http::http_error(w, "Error executing template: " + failure, 500);
}

// True when something that is not a directory exists at the opened path (symbolic links
// followed). A failure other than absence hands the file on, so the file responder reports
// it: 403 for denied access, 500 for the rest. Asking the open the responder needs anyway
// walks the path once per request instead of twice.
bool fileExists(const files::OpenedFile& file) {
  return !file.missing();
}

// The eight build files: /Talvora.js is templates/Talvora.js, and so on. The file responder
// answers the rest: a ".." in the URL path (400), and a file fileExists denies (404).
void StaticFileHandler(http::ResponseWriter& w, const http::Request& r) {
  std::string_view relative = r.path;
  if (relative.starts_with('/')) relative.remove_prefix(1);
  files::serve_from_folder(w, r, kContentFolder, relative, fileExists);
}

// Everything under /templates/, the unrendered page included.
void TemplatesDirHandler(http::ResponseWriter& w, const http::Request& r) {
  std::string_view relative = r.path;
  if (relative.starts_with(kTemplatesPrefix)) relative.remove_prefix(kTemplatesPrefix.size());
  files::serve_from_folder(w, r, kContentFolder, relative, fileExists);
}

}  // namespace

int main() {
  routes.handle("/", Game);
  routes.handle("/Talvora.icon.png", StaticFileHandler);
  routes.handle("/Talvora.apple-touch-icon.png", StaticFileHandler);
  routes.handle("/Talvora.png", StaticFileHandler);
  routes.handle("/Talvora.js", StaticFileHandler);
  routes.handle("/Talvora.pck", StaticFileHandler);
  routes.handle("/Talvora.wasm", StaticFileHandler);
  routes.handle("/Talvora.audio.position.worklet.js", StaticFileHandler);
  routes.handle("/Talvora.audio.worklet.js", StaticFileHandler);
  routes.handle("/templates/", TemplatesDirHandler);

  // Made before the first print, so a standard output nobody reads fails quietly.
  http::Server server;
  std::printf("Starting Talvora game server on http://localhost%s\n", kListenAddress);
  std::printf("Open http://localhost%s in your browser\n", kListenAddress);
  std::printf("Serving files directly from templates directory\n");
  std::fflush(stdout);

  std::string failure = server.listen(kListenAddress);
  if (failure.empty()) failure = server.serve(routes);
  std::printf("Server error: %s\n", failure.c_str());
  std::fflush(stdout);
  http::hold_own_console_window();
  return 0;
}
