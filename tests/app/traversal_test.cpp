// Path traversal against the real binary: every spelling of ".." with every separator, at
// every depth up to the file system's root, through every route. Secrets are planted beside
// the content folder and at each level above it; none may ever come back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/route_list.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::connect_to;
using testing_support::read_response;
using testing_support::Response;
using testing_support::send_all;
using testing_support::ServerProcess;
using testing_support::TempDir;

constexpr int kLevels = 8;
constexpr std::string_view kSecretMarker = "TALVORA-SECRET";

// One keep-alive connection, reopened whenever the server ends it.
class Client {
 public:
  ~Client() { drop(); }
  std::optional<Response> get(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0) fd_ = connect_to(ServerProcess::kPort);
      if (fd_ < 0) return std::nullopt;
      if (send_all(fd_, request)) {
        if (auto r = read_response(fd_)) {
          if (r->header("Connection") == "close") drop();
          return r;
        }
      }
      drop();
    }
    return std::nullopt;
  }

 private:
  void drop() {
    if (fd_ >= 0) {
      testing_support::read_until_close(fd_, 0);  // forgets what was buffered for it
      ::close(fd_);
    }
    fd_ = -1;
  }
  int fd_ = -1;
};

const std::vector<std::string> kDots = {
    "..", ".%2e", "%2e.", "%2e%2e", "%2E%2E", "%252e%252e", "%c0%ae%c0%ae", "%e0%80%ae%e0%80%ae"};
const std::vector<std::string> kSeparators = {"/",   "\\",  "%2f",   "%2F",
                                              "%5c", "%5C", "%252f", "%c0%af"};
const std::vector<std::string> kSuffixes = {"", "%00", ";index.html"};
// The build's file routes, as main.cpp registers them; FixtureIsServed keeps the list honest.
const std::vector<std::string> kFileRoutes(testing_support::kFileRoutes.begin(),
                                           testing_support::kFileRoutes.end());

class Traversal : public testing::Test {
 protected:
  // root/l1/.../l7/templates, with a secret at each of the eight levels above "templates"
  // and secret copies of the build's names beside it.
  static void SetUpTestSuite() {
    root_ = new TempDir;
    std::filesystem::path level = root_->path();
    for (int up = kLevels; up >= 1; --up) {
      std::filesystem::create_directories(level);
      write(level / "secret.txt", secret(up));
      if (up > 1) level /= "l" + std::to_string(kLevels - up + 1);
    }
    work_ = new std::filesystem::path(level);
    const auto templates = level / "templates";
    for (const std::string& route : kFileRoutes) {
      write(templates / route.substr(1), "build file " + route + "\n");
      write(level / route.substr(1), secret(1));
    }
    write(templates / "Talvora.html", "<html>page {{1}}</html>\n");
    write(templates / "index.html", "<html>index</html>\n");
    write(templates / "sub" / "inner.txt", "inner\n");
    write(level / "shared.txt", "shared on purpose\n");
    std::filesystem::create_directory_symlink("sub", templates / "inside");
    std::filesystem::create_symlink("../shared.txt", templates / "shared-link");
    server_ = new ServerProcess(level);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete work_;
    delete root_;
  }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "the server did not start on 8181"; }

  static std::string secret(int up) {
    return std::string(kSecretMarker) + "-" + std::to_string(up) + "\n";
  }
  static void write(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(text.data(), std::streamsize(text.size()));
  }

  static TempDir* root_;
  static std::filesystem::path* work_;
  static ServerProcess* server_;
};

TempDir* Traversal::root_ = nullptr;
std::filesystem::path* Traversal::work_ = nullptr;
ServerProcess* Traversal::server_ = nullptr;

// Follows redirects as a browser would; every hop must keep the secrets in.
std::string leak_through(Client& client, std::string target) {
  for (int hop = 0; hop < 4; ++hop) {
    std::optional<Response> r = client.get(target);
    if (!r) return "no answer for " + target;
    if (r->body.find(kSecretMarker) != std::string::npos) return "secret served for " + target;
    if (r->status == 200) return "200 for " + target;
    if (r->status >= 500) return std::to_string(r->status) + " for " + target;
    if (r->status != 301) return {};
    std::optional<std::string> location = r->header("Location");
    if (!location || !location->starts_with('/')) return {};
    target = *location;
  }
  return "redirect loop from " + target;
}

// Every route of the shared list serves what main.cpp serves there: the page, each build file
// by its own name, and the folder. Without this the refusals below could be a server that
// serves nothing, and the tests, fuzzers and benchmarks that use the list a table that has
// drifted from the program's.
TEST_F(Traversal, FixtureIsServed) {
  Client client;
  auto page = client.get(std::string(testing_support::kPageRoute));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<html>page 1</html>\n");
  for (const std::string& route : kFileRoutes) {
    auto r = client.get(route);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "build file " + route + "\n");
  }
  auto inner = client.get(std::string(testing_support::kFolderRoute) + "inside/inner.txt");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->body, "inner\n");
}

TEST_F(Traversal, NoDotFormSeparatorOrDepthReachesOutside) {
  std::vector<std::string> prefixes = {"", "/templates", "/templates/sub", "/templates/inside"};
  prefixes.insert(prefixes.end(), kFileRoutes.begin(), kFileRoutes.end());
  Client client;
  std::vector<std::string> leaks;
  size_t tried = 0;
  for (const std::string& prefix : prefixes)
    for (const std::string& dots : kDots)
      for (const std::string& separator : kSeparators)
        for (const std::string& suffix : kSuffixes) {
          std::string climb;
          for (int depth = 1; depth <= kLevels; ++depth) {
            climb += separator + dots;
            std::string target = prefix + climb + separator + "secret.txt" + suffix;
            // A target must start with "/" to be a path at all; the rest are refused earlier.
            if (target.front() != '/') target.insert(0, "/");
            ++tried;
            std::string leak = leak_through(client, target);
            if (!leak.empty() && leaks.size() < 20) leaks.push_back(leak);
          }
        }
  EXPECT_EQ(tried,
            prefixes.size() * kDots.size() * kSeparators.size() * kSuffixes.size() * kLevels);
  EXPECT_TRUE(leaks.empty()) << testing::PrintToString(leaks);
}

TEST_F(Traversal, BuildNamesOutsideTheFolderAreNeverServed) {
  Client client;
  for (const std::string& route : kFileRoutes) {
    for (const std::string& target :
         {"/templates/.." + route, "/templates/%2e%2e" + route,
          "/templates/..%5c" + route.substr(1), "/templates/sub/../.." + route,
          "/templates/inside/../.." + route}) {
      SCOPED_TRACE(target);
      // Refused, or redirected to the build file itself by its own route.
      std::string result = leak_through(client, target);
      EXPECT_TRUE(result.empty() || result == "200 for " + route) << result;
      auto r = client.get(route);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body, "build file " + route + "\n");
    }
  }
}

TEST_F(Traversal, DotDotElementsAreRefusedBeforeTheFileSystem) {
  Client client;
  for (const std::string target :
       {"/templates/..%5CTalvora.js", "/templates/%2e%2e/secret.txt",
        "/templates/sub/%2E%2E/%2E%2E/secret.txt", "/templates/..\\secret.txt"}) {
    SCOPED_TRACE(target);
    auto r = client.get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "invalid URL path\n");
  }
}

TEST_F(Traversal, ZeroByteAndIndexSuffixesFindNothing) {
  Client client;
  for (const std::string target :
       {"/templates/Talvora.html%00", "/templates/Talvora.html%00.png", "/Talvora.js%00",
        "/templates/index.html", "/templates/sub/;index.html"}) {
    SCOPED_TRACE(target);
    auto r = client.get(target);
    ASSERT_TRUE(r);
    EXPECT_NE(r->status, 200);
    EXPECT_EQ(r->body.find("page {{1}}"), std::string::npos);
  }
}

// The folder's owner may link to a file elsewhere on purpose: links are followed, like any
// file the owner puts there; only the request path is guarded.
TEST_F(Traversal, LinkPlacedInTheFolderIsFollowed) {
  Client client;
  auto r = client.get("/templates/shared-link");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "shared on purpose\n");
}

}  // namespace
