// Started with a standard output nobody reads (`talvora-server | true` after `true` has gone,
// or a launcher that closed its end), the real binary's start-up lines fail quietly: it used
// to die of SIGPIPE at its first print, before ever listening.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/served_build.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using testing_support::fetch;
using testing_support::get;
using testing_support::Response;
using testing_support::ServedBuild;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

TEST(StandardOutput, ReaderGoneBeforeStartStillServes) {
  ServerOptions options;
  options.stdout_reader_gone = true;
  ServedBuild build({{"Talvora.html", "page\n"}, {"Talvora.js", "js\n"}}, options);
  ServerProcess& server = build.server;
  ASSERT_TRUE(server.ready()) << "ended with status " << server.exit_status().value_or(-1)
                              << " instead of listening";
  std::optional<Response> r = fetch(ServerProcess::kPort, get("/Talvora.js"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "js\n");
  EXPECT_TRUE(server.alive());
  EXPECT_EQ(server.log(), "");
}

}  // namespace
