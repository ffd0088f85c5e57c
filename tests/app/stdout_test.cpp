// Started with a standard output nobody reads (`talvora-server | true` after `true` has gone,
// or a launcher that closed its end), the real binary's start-up lines fail quietly: it used
// to die of SIGPIPE at its first print, before ever listening.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/server_process.h"
#include "support/own_network.h"
#include "support/test_support.h"

namespace {

using testing_support::fetch;
using testing_support::ServerOptions;
using testing_support::ServerProcess;
using testing_support::OwnNetwork;
using testing_support::Response;
using testing_support::TempDir;

constexpr int kPort = 8181;

TEST(StandardOutput, ReaderGoneBeforeStartStillServes) {
  OwnNetwork network;
  TempDir folder;
  folder.write("templates/Talvora.html", "page\n");
  folder.write("templates/Talvora.js", "js\n");
  ServerOptions options;
  options.stdout_reader_gone = true;
  ServerProcess server(folder.path(), options);
  ASSERT_TRUE(server.ready()) << "ended with status " << server.exit_status().value_or(-1)
                              << " instead of listening";
  std::optional<Response> r = fetch(kPort, "GET /Talvora.js HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "js\n");
  EXPECT_TRUE(server.alive());
  EXPECT_EQ(server.log(), "");
}

}  // namespace
