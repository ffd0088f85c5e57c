// The real binary from the outside: its start-up lines, a second instance on the taken port,
// and the answers of its three handlers, each named after the behaviour it checks.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/system_texts.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using app_texts::printed;
using app_texts::system_texts;
using testing_support::connect_to;
using testing_support::fetch;
using testing_support::get;
using testing_support::Response;
using testing_support::ServerProcess;
using testing_support::start_limit;
using testing_support::TempDir;

constexpr std::string_view kStartupLines =
    "Starting Talvora game server on http://localhost:8181\n"
    "Open http://localhost:8181 in your browser\n"
    "Serving files directly from templates directory\n";
constexpr std::string_view kPage =
    "<!DOCTYPE html>\n<html><head><title>Talvora</title></head>\n"
    "<body><canvas id=\"canvas\"></canvas><script src=\"Talvora.js\"></script></body></html>\n";
constexpr std::string_view kScript = "const game = new GameLoader();\ngame.start();\n";

bool port_taken() {
  int fd = connect_to(ServerProcess::kPort);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Other runs of the binary on this machine (another suite, a developer's `make run`) hold the
// port for a while; wait for it rather than report their instance as ours.
bool wait_for_free_port() {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (port_taken() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  return !port_taken();
}

// A working folder with the page and the script of a build.
class AppFolder {
 public:
  AppFolder() {
    dir_.write("templates/Talvora.html", kPage);
    dir_.write("templates/Talvora.js", kScript);
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// A server listening on the port, or null. Started again when another process took the port
// between our look and our start.
std::unique_ptr<ServerProcess> start_server(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!wait_for_free_port()) break;
    auto server = std::make_unique<ServerProcess>(folder);
    if (server->ready()) return server;
  }
  ADD_FAILURE() << "no server of ours came to listen on " << ServerProcess::kPort;
  return nullptr;
}

TEST(Startup, PrintsItsThreeLinesAndServes) {
  AppFolder folder;
  std::unique_ptr<ServerProcess> server = start_server(folder.path());
  ASSERT_TRUE(server);
  const std::string lines = printed(kStartupLines);
  EXPECT_EQ(server->output(lines.size(), 5s), lines);
  std::optional<Response> r =
      fetch(ServerProcess::kPort, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Nothing more on standard output, and the program writes nothing to standard error.
  EXPECT_EQ(server->output(lines.size() + 1, 200ms), lines);
  EXPECT_EQ(server->log(), "");
}

TEST(Startup, SecondInstanceReportsTheTakenPortAndExitsWithZero) {
  AppFolder folder;
  std::unique_ptr<ServerProcess> first = start_server(folder.path());
  ASSERT_TRUE(first);

  // A folder of its own, so that its output files are its own too.
  AppFolder second_folder;
  ServerProcess second(second_folder.path());
  ASSERT_TRUE(second.started());
  std::optional<int> status = second.exit_status(start_limit(second.command(), 10s));
  ASSERT_TRUE(status) << "the second instance kept running";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(second.output(),
            printed(std::string(kStartupLines) + "Server error: listen tcp :8181: bind: " +
                    std::string(system_texts().port_taken) + "\n"));
  EXPECT_EQ(second.log(), "");

  // The first one goes on serving.
  EXPECT_TRUE(first->alive());
  std::optional<Response> r = fetch(ServerProcess::kPort, get("/Talvora.js"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

// One server for the handler checks; each reads the folder at the moment of its request.
class Handlers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new AppFolder();
    server_ = start_server(folder_->path()).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
    server_ = nullptr;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_) << "the server did not start on 8181"; }

  static Response get(std::string_view target, std::string_view method = "GET") {
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: localhost:8181\r\n\r\n";
    std::optional<Response> r = fetch(ServerProcess::kPort, request, method == "HEAD");
    EXPECT_TRUE(r) << request;
    return r.value_or(Response{});
  }

  static AppFolder* folder_;
  static ServerProcess* server_;
};

AppFolder* Handlers::folder_ = nullptr;
ServerProcess* Handlers::server_ = nullptr;

TEST_F(Handlers, PageWithoutActionsIsServedByteForByte) {
  for (std::string_view method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    Response r = get("/", method);
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.body, kPage);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(kPage.size()));
    EXPECT_TRUE(r.header("Date"));
    EXPECT_FALSE(r.header("Server"));
  }
}

TEST_F(Handlers, ScriptIsServedAsJavaScript) {
  for (std::string_view target : {"/Talvora.js", "/Talvora.js?v=2", "/Talvora%2Ejs"}) {
    SCOPED_TRACE(target);
    Response r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(kScript.size()));
    EXPECT_TRUE(r.header("Last-Modified"));
    EXPECT_EQ(r.body, kScript);
  }
}

TEST_F(Handlers, TemplatesWithoutSlashIsRedirected) {
  Response r = get("/templates");
  EXPECT_EQ(r.status_line, "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(r.header("Location"), "/templates/");
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<a href=\"/templates/\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(r.body.size(), 46u);
  EXPECT_EQ(get("/templates?a=1").header("Location"), "/templates/?a=1");
}

TEST_F(Handlers, UnroutedPathsAreNotFound) {
  for (std::string_view target : {"/Talvora.html", "/TALVORA.JS", "/missing"}) {
    SCOPED_TRACE(target);
    Response r = get(target);
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, "404 page not found\n");
  }
}

TEST_F(Handlers, MissingPageIsAServerErrorThatNamesTheFile) {
  std::filesystem::path page = folder_->path() / "templates" / "Talvora.html";
  std::filesystem::path aside = folder_->path() / "Talvora.html.aside";
  std::filesystem::rename(page, aside);
  Response r = get("/");
  std::filesystem::rename(aside, page);
  EXPECT_EQ(r.status_line, "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "Error parsing template: " + std::string(system_texts().page_missing) + "\n");
  // Nothing is cached: the page is back on the next request.
  EXPECT_EQ(get("/").body, kPage);
}

}  // namespace
