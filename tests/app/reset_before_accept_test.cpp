// Clients that connect and reset at once, many of them before the server has taken their
// connection: each failure belongs to that one connection, and the server goes on serving.
// (Under Wine an accept completed for a connection reset in the meantime fails with
// WSAENOTCONN; Windows documents ERROR_NETNAME_DELETED for it.)
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <optional>
#include <string>

#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using testing_support::connect_to;
using testing_support::fetch;
using testing_support::get;
using testing_support::Response;
using testing_support::ServerProcess;
using testing_support::TempDir;

constexpr int kResets = 3000;

TEST(ResetBeforeAccept, ServerGoesOnServing) {
  TempDir folder;
  folder.write("templates/Talvora.js", "js\n");
  ServerProcess server(folder.path());
  ASSERT_TRUE(server.ready()) << "the server did not start on 8181";

  int sent = 0;
  for (; sent < kResets && server.alive(); ++sent) {
    const int fd = connect_to(ServerProcess::kPort);
    if (fd < 0) break;
    testing_support::close_with_reset(fd);
  }
  EXPECT_EQ(sent, kResets) << "connecting failed after " << sent << " resets; it printed "
                           << server.output();
  // The resets queue ahead of this visitor, and a loaded machine (Wine above all) takes its
  // time to accept them all: each try waits a few seconds, the whole a minute.
  std::optional<Response> r;
  testing_support::wait_until(
      [&] {
        r = fetch(ServerProcess::kPort, get("/Talvora.js"));
        return r.has_value() || !server.alive();
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(r) << "no answer after the resets; the server printed " << server.output();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "js\n");
  EXPECT_TRUE(server.alive()) << server.output();
}

}  // namespace
