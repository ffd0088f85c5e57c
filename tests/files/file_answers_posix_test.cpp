// The file answers only a POSIX system can set up: a FIFO in the folder, and a file this user
// may not read, seen from an unprivileged child process. The rest are in file_answers_test.cpp.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_responder.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/memory_connection.h"
#include "support/test_support.h"

namespace {

using testing_support::parse_response;
using testing_support::printable;
using testing_support::request;
using testing_support::Response;
using testing_support::serve_in_memory;
using testing_support::TempDir;

// The URL path is the file's own absolute path: the temporary folder's name is known only once
// it is made, and a handler takes no state.
void serve_absolute_path(http::ResponseWriter& w, const http::Request& r) {
  files::serve_file(w, r, r.path);
}

TEST(FileAnswersPipe, RefusesToSniffAPipeInsteadOfHanging) {
  TempDir dir;
  const std::filesystem::path pipe = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  http::Router router;
  router.handle("/", serve_absolute_path);
  const std::string answer = serve_in_memory(router, request("GET", pipe.string())).output;
  std::string_view rest = answer;
  std::optional<Response> r = parse_response(rest);
  ASSERT_TRUE(r) << printable(answer);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "seeker can't seek\n");
}

// Root reads every file, so a root process becomes the unprivileged user to be refused.
bool give_up_root() {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
         ::geteuid() != 0;
}

// Serves the working folder: the unprivileged child below runs in its fixture folder.
void serve_working_folder(http::ResponseWriter& w, const http::Request& r) {
  files::serve_file(w, r, "." + std::string(r.path));
}

// The answer to `bytes` from a child process that is not root and works in `folder`; empty
// when there is no such child.
std::string unprivileged_answer(const std::filesystem::path& folder, std::string_view bytes) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    http::Router router;
    router.handle("/", serve_working_folder);
    if (::chdir(folder.c_str()) != 0 || !give_up_root()) ::_exit(1);
    const std::string answer = serve_in_memory(router, bytes).output;
    bool sent = ::write(out[1], answer.data(), answer.size()) == ssize_t(answer.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; pid > 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
    answer.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : std::string();
}

TEST(FileAnswersUnprivileged, ForbidsAnUnreadableFile) {
  TempDir dir;
  // The folder within the unprivileged user's reach, and every file in it but one readable.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::path readable = dir.write("open.txt", "open\n");
  std::filesystem::path secret = dir.write("secret.txt", "secret");
  ASSERT_EQ(::chmod(readable.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0), 0);

  std::string open = unprivileged_answer(dir.path(), request("GET", "/open.txt"));
  ASSERT_TRUE(open.starts_with("HTTP/1.1 200 ")) << "the folder is out of reach: " << open;
  std::string answer = unprivileged_answer(dir.path(), request("GET", "/secret.txt"));
  std::string_view rest = answer;
  std::optional<Response> r = parse_response(rest);
  ASSERT_TRUE(r) << printable(answer);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "403 Forbidden\n");
}

}  // namespace
