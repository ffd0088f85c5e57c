// Accepting while out of descriptors: the real binary logs each failure with its pause, the
// pause doubles from 5 ms up to a cap of 1 s and stays there, and accepting resumes once a
// descriptor is free.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/served_build.h"
#include "support/server_log.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::connect_to;
using testing_support::dated_messages;
using testing_support::get;
using testing_support::read_response;
using testing_support::send_all;
using testing_support::ServedBuild;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

// A pause as the log writes it: whole milliseconds, or whole seconds from one second on.
bool is_pause(std::string_view text) {
  std::string_view unit = text.ends_with("ms") ? "ms" : "s";
  if (!text.ends_with(unit)) return false;
  text.remove_suffix(unit.size());
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The pause of every accept-failure line, in order; a line of another shape ends the list
// with "malformed: <line>".
std::vector<std::string> logged_pauses(const std::string& log) {
  std::vector<std::string> pauses;
  for (const std::string& message : dated_messages(log)) {
    if (message.find("Accept error") == std::string::npos) continue;
    std::string_view pause = message;
    // The socket is dual-stack where the system offers one, else IPv4 alone.
    for (std::string_view address : {"[::]:8181", "0.0.0.0:8181"}) {
      const std::string failure = "http: Accept error: accept tcp " + std::string(address) +
                                  ": accept4: Too many open files; retrying in ";
      if (pause.starts_with(failure)) pause.remove_prefix(failure.size());
    }
    if (!is_pause(pause)) {
      pauses.push_back("malformed: " + message);
      break;
    }
    pauses.emplace_back(pause);
  }
  return pauses;
}

// Waits for a condition the server reaches on its own, up to a generous deadline.
bool eventually(const std::function<bool()>& condition) {
  return testing_support::wait_until(condition, 20s);
}

TEST(AcceptBackoff, DoublesFromFiveMillisecondsToOneSecondThenServesAgain) {
  // One loop, so one acceptor writes one sequence of pauses.
  ServerOptions options;
  options.one_cpu = true;
  ServedBuild build({{"Talvora.html", "page\n"}, {"Talvora.js", "js\n"}}, options);
  ServerProcess& server = build.server;
  ASSERT_TRUE(server.ready()) << "the server did not start on 8181";
  // Counted once the probe of ready() has gone, so the count holds no connection.
  ASSERT_TRUE(eventually([&] { return server.port_connections() == 0; }));
  const int serving = server.descriptors();

  // Room for two connections; both take it, and the third waits in the backlog, so every
  // accept fails until one of them goes.
  ASSERT_TRUE(server.leave_descriptors(2));
  std::vector<int> accepted;
  for (int i = 0; i < 2; ++i) accepted.push_back(connect_to(ServerProcess::kPort));
  for (int fd : accepted) ASSERT_GE(fd, 0);
  ASSERT_TRUE(eventually([&] { return server.descriptors() == serving + 2; }));
  const int waiting = connect_to(ServerProcess::kPort);
  ASSERT_GE(waiting, 0);

  const std::vector<std::string> doubling = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                                             "160ms", "320ms", "640ms", "1s"};
  // Two pauses at the cap show that it stays there.
  ASSERT_TRUE(eventually([&] { return logged_pauses(server.log()).size() >= doubling.size() + 1; }))
      << server.log();
  std::vector<std::string> pauses = logged_pauses(server.log());
  ASSERT_GE(pauses.size(), doubling.size() + 1);
  EXPECT_EQ(std::vector<std::string>(pauses.begin(), pauses.begin() + doubling.size()), doubling)
      << server.log();
  for (size_t i = doubling.size(); i < pauses.size(); ++i) EXPECT_EQ(pauses[i], "1s") << i;

  // Two descriptors back: one for the waiting connection, one for the file it asks for.
  for (int fd : accepted) ::close(fd);
  ASSERT_TRUE(send_all(waiting, get("/Talvora.js")));
  std::optional<testing_support::Response> r = read_response(waiting);
  ASSERT_TRUE(r) << "the waiting connection was not served once descriptors were free";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "js\n");
  ::close(waiting);
  EXPECT_TRUE(server.alive());
}

}  // namespace
