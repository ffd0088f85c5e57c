// Names that Windows reads as something other than the plain file they spell (a stream, a
// drive, a device, a name it trims, a backslash path), asked for through the real binary. On
// Windows each would reach another file, a device or a place outside the folder; on Linux each
// is the plain name of a file that does not exist. Names longer than the system allows are
// failures on both, whatever the system's own code for them. Both builds give the same answers.
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using testing_support::connect_to;
using testing_support::read_response;
using testing_support::Response;
using testing_support::send_all;
using testing_support::ServerProcess;
using testing_support::TempDir;

constexpr std::string_view kScript = "const game = new GameLoader();\n";
constexpr std::string_view kPage = "<html>page</html>\n";

struct Answer {
  std::string_view status_line;
  std::string_view body;
};
constexpr Answer kNotFound{"HTTP/1.1 404 Not Found", "404 page not found\n"};
constexpr Answer kInvalidPath{"HTTP/1.1 400 Bad Request", "invalid URL path\n"};
constexpr Answer kFailed{"HTTP/1.1 500 Internal Server Error", "500 Internal Server Error\n"};

class WindowsNames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempDir;
    folder_->write("templates/Talvora.js", kScript);
    folder_->write("templates/Talvora.html", kPage);
    folder_->write("templates/sub/inner.txt", "inner\n");
    folder_->write("secret.txt", "outside the folder\n");
    server_ = new ServerProcess(folder_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "the server did not start on 8181"; }

  static TempDir* folder_;
  static ServerProcess* server_;
};

TempDir* WindowsNames::folder_ = nullptr;
ServerProcess* WindowsNames::server_ = nullptr;

TEST_F(WindowsNames, EachIsAnsweredAsAMissingFileOnOneConnection) {
  struct Case {
    std::string_view target;
    Answer answer;
  };
  const Case cases[] = {
      // Streams: the unnamed data stream is the file itself.
      {"/templates/Talvora.js::$DATA", kNotFound},
      {"/templates/Talvora.js:extra", kNotFound},
      {"/Talvora.js::$DATA", kNotFound},
      // Devices, in any case, with an extension, with spaces before it.
      {"/templates/CON", kNotFound},
      {"/templates/con", kNotFound},
      {"/templates/nul.txt", kNotFound},
      {"/templates/NUL", kNotFound},
      {"/templates/com1.js", kNotFound},
      {"/templates/LPT9", kNotFound},
      {"/templates/AUX%20.js", kNotFound},
      {"/templates/sub/prn.html", kNotFound},
      // Trailing dots and spaces, which Windows drops, on a file and on a folder.
      {"/templates/Talvora.html.", kNotFound},
      {"/templates/Talvora.html%20", kNotFound},
      {"/templates/Talvora.js...", kNotFound},
      {"/templates/sub./inner.txt", kNotFound},
      // A backslash as a separator: with ".." it is refused as a climb, like "/..".
      {"/templates/sub%5Cinner.txt", kNotFound},
      {"/templates/..%5Cx", kInvalidPath},
      {"/templates/..%5Csecret.txt", kInvalidPath},
      // Drives: Wine's C: holds windows/win.ini.
      {"/templates/C:", kNotFound},
      {"/templates/C:/windows/win.ini", kNotFound},
      {"/templates/C:%5Cwindows%5Cwin.ini", kNotFound},
  };
  const int fd = connect_to(ServerProcess::kPort);
  ASSERT_GE(fd, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(
        send_all(fd, "GET " + std::string(c.target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    std::optional<Response> r = read_response(fd);
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status_line, c.answer.status_line);
    EXPECT_EQ(r->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->body, c.answer.body);
    EXPECT_FALSE(r->header("Connection"));
  }
  ::close(fd);
}

// Linux refuses an element over 255 bytes (ENAMETOOLONG), Windows one over 255 UTF-16 units
// as invalid or too long, and Wine, which says "not found", must not turn that into a 404.
TEST_F(WindowsNames, NamesLongerThanTheSystemAllowsAreFailures) {
  const std::string letters255(255, 'a');
  const std::string letters300(300, 'a');
  struct Case {
    std::string target;
    Answer answer;
  };
  const Case cases[] = {
      {"/templates/" + letters255, kNotFound},  // the longest a name can be, and absent
      {"/templates/" + letters300, kFailed},
      {"/templates/" + letters300 + "/Talvora.js", kFailed},
      {"/templates/sub/" + letters300, kFailed},
      {"/templates/" + std::string(100000, 'a'), kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 40) + "… (" + std::to_string(c.target.size()) + " bytes)");
    std::optional<Response> r = testing_support::fetch(
        ServerProcess::kPort, "GET " + c.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(r) << "no answer";
    EXPECT_EQ(r->status_line, c.answer.status_line);
    EXPECT_EQ(r->body, c.answer.body);
  }
}

// Without this the refusals above could be a server that serves nothing.
TEST_F(WindowsNames, PlainNamesBesideThemAreServed) {
  for (std::string_view target :
       {"/templates/Talvora.js", "/Talvora.js", "/templates/sub/inner.txt"}) {
    SCOPED_TRACE(target);
    std::optional<Response> r =
        testing_support::fetch(ServerProcess::kPort, "GET " + std::string(target) +
                                                         " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, target.ends_with(".txt") ? "inner\n" : kScript);
  }
}

}  // namespace
