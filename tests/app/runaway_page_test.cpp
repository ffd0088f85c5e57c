// Pages that run away: one that loops without printing stops once its client has gone, while a
// client still there, with its next request already sent, is answered twice; one that recurses
// past its fiber's stack answers 500 instead of taking the server down.
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/served_build.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using testing_support::connect_to;
using testing_support::fetch;
using testing_support::kSlowAnswerWait;
using testing_support::read_response;
using testing_support::send_all;
using testing_support::ServedBuild;
using testing_support::ServerProcess;
using testing_support::wait_until;

const std::string kPageRequest = testing_support::get("/");

// The process's CPU time so far (user and system, in clock ticks), from /proc/<pid>/stat.
std::optional<long long> cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; utime and stime are the 12th and 13th fields
  // after it.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;
  long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  return user + system;
}

// No CPU time spent over a fifth of a second: nothing in the process is running.
bool idle(pid_t pid) {
  const std::optional<long long> before = cpu_ticks(pid);
  std::this_thread::sleep_for(200ms);
  return before && before == cpu_ticks(pid);
}

TEST(RunawayPage, QuietLoopStopsOnceItsClientHasGone) {
  // Hours of turns that print nothing, so no failed write tells the page its client left.
  ServedBuild build({{"Talvora.html", "{{range 100000000000}}{{end}}never\n"}});
  ServerProcess& server = build.server;
  ASSERT_TRUE(server.ready()) << server.log();

  const int fd = connect_to(ServerProcess::kPort);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, kPageRequest));
  const std::optional<long long> start = cpu_ticks(server.pid());
  ASSERT_TRUE(start);
  ASSERT_TRUE(wait_until([&] { return cpu_ticks(server.pid()) > *start + 10; }))
      << "the page never started running";
  ::close(fd);

  EXPECT_TRUE(wait_until([&] { return idle(server.pid()); }, 10s))
      << "the page kept a CPU busy after its client left";
  EXPECT_TRUE(server.alive());
}

TEST(RunawayPage, ClientWithARequestWaitingBehindAQuietLoopIsAnsweredTwice) {
  // The page first prints more than the socket buffers between us hold, so the server is still
  // writing it when the second request is sent, and that request waits unread in the socket
  // while the page goes on to loop quietly. Asking whether the client is still there must
  // neither take it for gone nor read the request away.
  const std::string chunk(8192, 'x');
  std::string expected;
  for (int i = 0; i < 4096; ++i) expected += chunk;
  expected += "done\n";
  ServedBuild build(
      {{"Talvora.html", "{{range 4096}}" + chunk + "{{end}}{{range 4000000}}{{end}}done\n"}});
  ServerProcess& server = build.server;
  ASSERT_TRUE(server.ready()) << server.log();

  const int fd = connect_to(ServerProcess::kPort);
  ASSERT_GE(fd, 0);
  // 32 MiB of page and a quiet loop: seconds of work under Wine on a loaded machine.
  testing_support::set_receive_timeout(fd, kSlowAnswerWait);
  ASSERT_TRUE(send_all(fd, kPageRequest));
  // The answer has begun, so the first request has been read and the second cannot join it.
  ASSERT_TRUE(testing_support::readable_within(fd, int(ms(kSlowAnswerWait).count())));
  ASSERT_TRUE(send_all(fd, kPageRequest));
  for (int answer = 1; answer <= 2; ++answer) {
    const auto response = read_response(fd);
    ASSERT_TRUE(response) << "answer " << answer << " missing";
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), expected.size()) << "answer " << answer;
    EXPECT_TRUE(response->body == expected)
        << "answer " << answer << " ends " << response->body.substr(response->body.size() - 80);
  }
  ::close(fd);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(RunawayPage, RecursionPastTheFiberStackAnswers500) {
  // The page fills its fiber's whole stack: under ASan that is 4 GiB, over 5 GB with shadow
  // memory and longer than a client waits, and TSan keeps a shadow frame per call. The
  // template tests check the bound in those builds; this checks the server hands it over.
  if (kSanitized) GTEST_SKIP() << "fills a fiber's whole stack";
  std::string page = R"({{define "r"}})";
  for (int i = 0; i < 1000; ++i) page += "{{if 1}}";
  page += R"({{template "r"}})";
  for (int i = 0; i < 1000; ++i) page += "{{end}}";
  ServedBuild build({{"Talvora.html", page + R"({{end}}{{template "r"}})"}});
  ServerProcess& server = build.server;
  ASSERT_TRUE(server.ready()) << server.log();

  const auto response = fetch(ServerProcess::kPort, kPageRequest, false, kSlowAnswerWait);
  ASSERT_TRUE(response) << "no answer; the server " << (server.alive() ? "lives" : "died");
  EXPECT_EQ(response->status, 500);
  EXPECT_TRUE(response->body.starts_with("Error executing template: template: Talvora.html:1:"))
      << response->body;
  EXPECT_TRUE(response->body.ends_with(": exceeded maximum nesting depth\n")) << response->body;
  EXPECT_TRUE(server.alive());
}

}  // namespace
