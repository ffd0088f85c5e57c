// Preloaded into the server by the IPv4-fallback test (no_ipv6_socket.h): a system without
// IPv6, where socket(AF_INET6, ...) fails with EAFNOSUPPORT. Every other socket is the real one.
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>

extern "C" int socket(int domain, int type, int protocol) noexcept {
  using SocketCall = int (*)(int, int, int);
  static const auto real_socket = reinterpret_cast<SocketCall>(::dlsym(RTLD_NEXT, "socket"));
  if (domain == AF_INET6 || real_socket == nullptr) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return real_socket(domain, type, protocol);
}
