// A system without IPv6, for a server started by a test: no_ipv6_socket_linux.cpp is a library of
// its own that, preloaded into the server, makes socket(AF_INET6, ...) fail. Only for the app
// tests, which define NO_IPV6_SOCKET_LIBRARY as the library's path.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

// The environment entries that preload it. ASan insists on its runtime loading first; a
// preloaded library ahead of it is harmless here, as it shadows nothing the sanitizer
// intercepts.
inline std::vector<std::string> environment_without_ipv6() {
  const char* now = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" NO_IPV6_SOCKET_LIBRARY, "ASAN_OPTIONS=" + std::string(now ? now : "") +
                                                    (now && *now ? ":" : "") +
                                                    "verify_asan_link_order=0"};
}

}  // namespace testing_support
