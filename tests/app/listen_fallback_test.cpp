// On a system without IPv6, where socket(AF_INET6) fails, the real binary listens on every
// IPv4 interface instead of giving up. The missing IPv6 is a library preloaded into it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/no_ipv6_socket.h"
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

// Whether the server listens on 8181 over IPv6, or over IPv4 at `ipv4_address` (as the kernel
// writes it).
bool listens(const ServerProcess& server, bool ipv6, std::string_view ipv4_address = {}) {
  for (const testing_support::SocketEntry& s : server.sockets())
    if (s.listening && s.local_port == ServerProcess::kPort && s.ipv6 == ipv6 &&
        (ipv6 || s.local_address == ipv4_address))
      return true;
  return false;
}

TEST(ListenFallback, WithoutIPv6ServesOnIPv4) {
  ServerOptions options;
  options.environment = testing_support::environment_without_ipv6();
  ServedBuild build({{"Talvora.html", "page\n"}, {"Talvora.js", "js\n"}}, options);
  ServerProcess& server = build.server;
  ASSERT_TRUE(server.ready()) << server.log();

  std::optional<Response> r = fetch(ServerProcess::kPort, get("/Talvora.js"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "js\n");
  // The IPv4 socket on every interface is the fallback's, not a dual-stack one answering.
  EXPECT_TRUE(listens(server, false, "00000000"));
  if (build.network.entered()) {
    EXPECT_FALSE(listens(server, true));
  }
  EXPECT_TRUE(server.alive());
  EXPECT_EQ(server.log(), "");
}

}  // namespace
