// Faults that need the real handlers: the real binary run out of descriptors, so that both
// accepting and the handlers' own opens fail, answers with errors, logs the accept back-off,
// and recovers once the descriptors come back.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using testing_support::connect_to;
using testing_support::get;
using testing_support::read_response;
using testing_support::send_all;
using testing_support::ServerProcess;
using testing_support::TempDir;

std::optional<testing_support::Response> ask(int fd, std::string_view path) {
  if (!send_all(fd, get(path))) return std::nullopt;
  return read_response(fd);
}

// The server's descriptor count once it is back to `expected`, or after a generous wait.
int settled(const ServerProcess& server, int expected) {
  testing_support::wait_until([&] { return server.descriptors() == expected; });
  return server.descriptors();
}

TEST(AppFaults, OutOfDescriptorsAnswersErrorsAndRecovers) {
  TempDir folder;
  folder.write("templates/Talvora.html", "<p>page {{1}}</p>\n");
  folder.write("templates/Talvora.js", "js\n");
  ServerProcess server(folder.path());
  ASSERT_TRUE(server.ready()) << "the server did not start on 8181";

  int kept = connect_to(ServerProcess::kPort);
  ASSERT_GE(kept, 0);
  auto page = ask(kept, "/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->body, "<p>page 1</p>\n");
  // Counted once the start-up probe's connection is gone and only the kept one is left.
  ASSERT_TRUE(testing_support::wait_until([&] { return server.open_connections() == 1; }));
  const int before = server.descriptors();
  ASSERT_TRUE(server.limit_descriptors(rlim_t(before + 6)));

  // More connections than descriptors left: accepting fails, and so does every open.
  std::vector<int> fillers;
  for (int i = 0; i < 16; ++i) fillers.push_back(connect_to(ServerProcess::kPort));
  ASSERT_TRUE(testing_support::wait_until([&] {
    return server.log().find("; retrying in 5ms\n") != std::string::npos;
  })) << "accepting never ran out of descriptors";
  auto file = ask(kept, "/Talvora.js");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 500);
  EXPECT_EQ(file->body, "500 Internal Server Error\n");
  auto failed_page = ask(kept, "/");
  ASSERT_TRUE(failed_page);
  EXPECT_EQ(failed_page->status, 500);
  EXPECT_TRUE(failed_page->body.starts_with("Error parsing template: open templates/Talvora.html"))
      << failed_page->body;
  EXPECT_TRUE(server.alive());

  for (int fd : fillers) ::close(fd);
  // The connections queued while descriptors ran out are still accepted (and found closed)
  // once the back-off ends, each taking a descriptor for a moment: recovery is the first
  // answer served after that, and then every descriptor must be back.
  ASSERT_TRUE(testing_support::wait_until([&] {
    file = ask(kept, "/Talvora.js");
    return file && file->status == 200;
  })) << "the file was never served again";
  EXPECT_EQ(file->body, "js\n");
  // Fillers still in the backlog may be accepted after that too, so a new visitor is served
  // once they have all come and gone; a descriptor kept by any of them shows below.
  std::optional<testing_support::Response> fresh;
  ASSERT_TRUE(testing_support::wait_until([&] {
    fresh = testing_support::fetch(ServerProcess::kPort, get("/"));
    return fresh && fresh->status == 200;
  })) << "accepting again once descriptors are free";
  EXPECT_EQ(fresh->body, "<p>page 1</p>\n");
  EXPECT_EQ(settled(server, before), before) << "a descriptor leaked";
  ::close(kept);

  std::string log = server.log();
  // The address reads [::]:8181 or 0.0.0.0:8181, by what the system offers.
  EXPECT_NE(log.find("http: Accept error: accept tcp "), std::string::npos) << log;
  EXPECT_NE(log.find(":8181: accept4: "), std::string::npos) << log;
  EXPECT_NE(log.find("; retrying in 5ms\n"), std::string::npos) << log;
  EXPECT_EQ(server.output().find("Server error"), std::string::npos);
}

}  // namespace
