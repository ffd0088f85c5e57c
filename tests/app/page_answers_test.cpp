// The rendered page's answers through the real binary: a page that cannot be read, one whose
// execution fails before and after its answer has started, and HEAD "/" beside GET.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/system_texts.h"
#include "support/own_network.h"
#include "support/server_log.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using testing_support::connect_to;
using testing_support::fetch;
using testing_support::get;
using testing_support::OwnNetwork;
using testing_support::read_response;
using testing_support::request;
using testing_support::Response;
using testing_support::send_all;
using testing_support::ServerProcess;
using testing_support::TempDir;

// The part of the message that two tests share. The line and column ahead of it depend on the
// page, so each test adds its own.
constexpr std::string_view kIndexFailure =
    "executing \"Talvora.html\" at <index \"abc\" 5>: error calling index: index out of range: 5";

// `count` lines of "<p>row 1NN xx…x</p>\n", 50 bytes each.
std::string rows(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string row = "<p>row " + std::to_string(100 + i) + " ";
    // Pads by what is already there: "<p>row 100 " is 11 bytes, so 34 x's follow, and the 5 bytes
    // of "</p>\n" bring the row to 50.
    row.append(50 - row.size() - 5, 'x');
    text += row + "</p>\n";
  }
  return text;
}

bool has_dated_line_about(std::string_view log, std::string_view topic) {
  // A message marked "undated: " does not count even if it names the topic, so a match also proves
  // that the line carried a date.
  for (const std::string& message : testing_support::dated_messages(log))
    if (!message.starts_with("undated: ") && message.find(topic) != std::string::npos) return true;
  return false;
}

// One server in a network of its own; each test writes the page it needs before asking.
class PageAnswers : public testing::Test {
 protected:
  // Order matters: the network comes first so that the server starts inside it, and the folder
  // must exist before its path is handed over. No page is written here, since each test supplies
  // its own.
  static void SetUpTestSuite() {
    network_ = new OwnNetwork;
    folder_ = new TempDir;
    folder_->write("templates/Talvora.js", "js\n");
    server_ = new ServerProcess(folder_->path());
  }
  static void TearDownTestSuite() {
    // Torn down in reverse, so the server is gone before the folder and the network it runs in.
    delete server_;
    delete folder_;
    delete network_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << "the server did not start on 8181";
    // The server and folder outlive each test, so the previous page has to go. remove_all copes
    // with a file, a directory or nothing at that path.
    std::filesystem::remove_all(page_path());
  }

  static std::filesystem::path page_path() { return folder_->path() / "templates/Talvora.html"; }
  static void write_page(std::string_view text) { folder_->write("templates/Talvora.html", text); }
  static std::string log() { return server_->log(); }
  static Response get() {
    std::optional<Response> r = fetch(ServerProcess::kPort, testing_support::get("/"));
    EXPECT_TRUE(r) << "no answer to GET /";
    return r.value_or(Response{});
  }

  static OwnNetwork* network_;
  static TempDir* folder_;
  static ServerProcess* server_;
};

OwnNetwork* PageAnswers::network_ = nullptr;
TempDir* PageAnswers::folder_ = nullptr;
ServerProcess* PageAnswers::server_ = nullptr;

TEST_F(PageAnswers, PageThatCannotBeReadIsAParseErrorNamingTheOperation) {
  struct Case {
    const char* what;
    bool as_directory;
    std::string_view failure;
  };
  const Case cases[] = {
      {"missing", false, app_texts::system_texts().page_missing},
      {"a directory", true, app_texts::system_texts().page_is_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(page_path());
    // The missing case creates nothing: the removal just above is its whole setup.
    if (c.as_directory) std::filesystem::create_directories(page_path());
    Response r = get();
    EXPECT_EQ(r.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.body, "Error parsing template: " + std::string(c.failure) + "\n");
  }
}

TEST_F(PageAnswers, ExecutionFailureBeforeAnyOutputIsA500WithThePlaceAndTheReason) {
  const struct Case {
    const char* what;
    std::string_view page;
    std::string failure;
  } cases[] = {
      // A comment over two lines and a trimmed blank line: nothing is written before line 4.
      {"comment and trimmed line", "{{/* two\nlines */ -}}\n\n{{index \"abc\" 5}}<p>never</p>\n",
       "template: Talvora.html:4:2: " + std::string(kIndexFailure)},
      // An empty string printed is nothing written, so the answer has not started.
      {"empty string printed", "{{\"\"}}{{template \"nope\"}}",
       "template: Talvora.html:1:17: executing \"Talvora.html\" at <{{template \"nope\"}}>: "
       "template \"nope\" not defined"},
  };
  // Columns count from zero and point inside the braces: in the first page "index" follows "{{" at
  // 4:2. In the second, {{""}} takes 6 bytes and "{{template " 11, so the quoted name starts at
  // 1:17.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_page(c.page);
    Response r = get();
    EXPECT_EQ(r.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    // The failure came before anything was sent, so the error could still replace the whole
    // answer, status included.
    EXPECT_FALSE(r.chunked);
    EXPECT_EQ(r.body, "Error executing template: " + c.failure + "\n");
  }
}

TEST_F(PageAnswers, ExecutionFailureAfterOutputIsAppendedToTheStartedAnswer) {
  // 3000 bytes outgrow the answer's buffer, so status and headers are sent before the failure.
  const std::string sent = "<!DOCTYPE html>\n" + rows(60) + "<p>";
  write_page(sent + "{{index \"abc\" 5}}</p>\n");
  Response r = get();
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(r.chunked);
  EXPECT_FALSE(r.header("Content-Length"));
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  // The error answer of the previous test carries this header. Here the headers had already gone
  // out, so only the error's text can still reach the client.
  EXPECT_FALSE(r.header("X-Content-Type-Options"));
  EXPECT_EQ(r.body, sent + "Error executing template: template: Talvora.html:62:5: " +
                        std::string(kIndexFailure) + "\n");
  // With the 200 already sent, the error's own status cannot take effect, and the log has to say
  // so.
  EXPECT_TRUE(has_dated_line_about(log(), "superfluous")) << log();
  EXPECT_TRUE(server_->alive());
}

TEST_F(PageAnswers, HeadRendersLikeGetWithoutABodyAndKeepsTheConnection) {
  struct Case {
    const char* what;
    std::string page;
    int status;
  };
  const Case cases[] = {
      {"short page", "<!DOCTYPE html>\n<p>{{1}} {{.}}</p>\n", 200},
      {"page longer than the answer's buffer", "<!DOCTYPE html>\n" + rows(100), 200},
      {"page whose execution fails", "{{index \"abc\" 5}}", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_page(c.page);
    int fd = connect_to(ServerProcess::kPort);
    ASSERT_GE(fd, 0);
    // Pipelined: any body bytes after the HEAD answer would be read as the GET's status line.
    ASSERT_TRUE(send_all(fd, request("HEAD", "/") + request("GET", "/")));
    std::optional<Response> head = read_response(fd, true);
    std::optional<Response> get = read_response(fd);
    ASSERT_TRUE(head);
    ASSERT_TRUE(get) << "the connection did not carry the GET after HEAD";
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(get->status, c.status);
    EXPECT_EQ(head->header("Content-Type"), get->header("Content-Type"));
    EXPECT_TRUE(head->header("Content-Type"));
    if (std::optional<std::string> length = head->header("Content-Length")) {
      EXPECT_EQ(length, get->header("Content-Length"));
    }
    EXPECT_FALSE(get->body.empty());

    // And sequentially, once both answers are complete.
    ASSERT_TRUE(send_all(fd, request("HEAD", "/")));
    head = read_response(fd, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, c.status);
    ASSERT_TRUE(send_all(fd, request("GET", "/")));
    std::optional<Response> again = read_response(fd);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, get->body);
    ::close(fd);
  }
}

}  // namespace
