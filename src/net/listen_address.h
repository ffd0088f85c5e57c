// The listening address as written ("host:port", "[v6]:port", ":port") and as the socket
// reports it back, shared by the Linux and Windows listeners.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/platform.h"

namespace net::detail {

// Turns a written address into a sockaddr ready for bind, and a bound socket back into text.
// Listener::open calls parse_address first, makes a socket of the family left in storage, and may
// then call fall_back_to_ipv4_any if any is set. After the bind, describe_local asks the socket
// itself, so a requested port 0 comes back as the port the system picked.
struct ListenAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool any = false;
};

inline bool parse_address(std::string_view address, ListenAddress& out, std::string& error) {
  // The last colon splits, so "[::1]:8181" gives "[::1]" and "8181". IPv6 needs the brackets: a
  // bare "::1" becomes host ":" and port "1", and fails as a host below.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    error = "address " + std::string(address) + ": missing port in address";
    return false;
  }
  std::string host(address.substr(0, colon));
  std::string_view port_text = address.substr(colon + 1);
  int port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The number must fill the whole text: "80x" stops early, and the empty text of "host:" is an
  // error from from_chars. Port 0 passes.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    error = "address " + std::string(address) + ": invalid port";
    return false;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  // An empty host sets any, which lets the listener take IPv4 on the IPv6 socket too. A written
  // "[::]" is parsed further down and leaves it false.
  if (host.empty()) {
    out.any = true;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(port));
    in6->sin6_addr = in6addr_any;
    out.length = sizeof(sockaddr_in6);
    return true;
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, host.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(uint16_t(port));
    out.length = sizeof(sockaddr_in);
    return true;
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(uint16_t(port));
    out.length = sizeof(sockaddr_in6);
    return true;
  }
  // No name is looked up: apart from localhost, a host that is not a numeric address ends here.
  error = "lookup " + host + ": no such host";
  return false;
}

// Every IPv4 interface on the same port, for a system without IPv6 sockets.
inline void fall_back_to_ipv4_any(ListenAddress& where) {
  // Read before storage is cleared, and already in network byte order, so it goes into sin_port
  // unconverted.
  auto port = reinterpret_cast<sockaddr_in6*>(&where.storage)->sin6_port;
  where.storage = {};
  auto* in4 = reinterpret_cast<sockaddr_in*>(&where.storage);
  in4->sin_family = AF_INET;
  in4->sin_port = port;
  in4->sin_addr.s_addr = htonl(INADDR_ANY);
  where.length = sizeof(sockaddr_in);
}

// Where the socket ended up, as "[::]:8181" or "127.0.0.1:8181".
inline std::string describe_local(SocketHandle fd, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char host[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&ss);
  ::inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
  port = ntohs(in4->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

}  // namespace net::detail
