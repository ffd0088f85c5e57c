// On a system without IPv6, where socket(AF_INET6) fails, the real binary listens on every
// IPv4 interface instead of giving up. The missing IPv6 is a library preloaded into it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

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

// Whether the server listens on 8181 over IPv6, or over IPv4 at `ipv4_address` (as the kernel
// writes it).
bool listens(const ServerProcess& server, bool ipv6, std::string_view ipv4_address = {}) {
  for (const testing_support::SocketEntry& s : server.sockets())
    if (s.listening && s.local_port == kPort && s.ipv6 == ipv6 &&
        (ipv6 || s.local_address == ipv4_address))
      return true;
  return false;
}

// ASan insists on its runtime loading first; a preloaded library ahead of it is harmless here,
// as it shadows nothing the sanitizer intercepts.
std::string sanitizer_options() {
  const char* now = std::getenv("ASAN_OPTIONS");
  return "ASAN_OPTIONS=" + std::string(now ? now : "") + (now && *now ? ":" : "") +
         "verify_asan_link_order=0";
}

TEST(ListenFallback, WithoutIPv6ServesOnIPv4) {
  OwnNetwork network;
  TempDir folder;
  folder.write("templates/Talvora.html", "page\n");
  folder.write("templates/Talvora.js", "js\n");
  ServerOptions options;
  options.environment = {"LD_PRELOAD=" NO_IPV6_SOCKET_LIBRARY, sanitizer_options()};
  ServerProcess server(folder.path(), options);
  ASSERT_TRUE(server.ready()) << server.log();

  std::optional<Response> r = fetch(kPort, "GET /Talvora.js HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "js\n");
  // The IPv4 socket on every interface is the fallback's, not a dual-stack one answering.
  EXPECT_TRUE(listens(server, false, "00000000"));
  if (network.entered()) {
    EXPECT_FALSE(listens(server, true));
  }
  EXPECT_TRUE(server.alive());
  EXPECT_EQ(server.log(), "");
}

}  // namespace
