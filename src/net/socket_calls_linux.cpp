// Linux sets a socket's flags as it is made or accepted.
#include <sys/socket.h>

#include "net/socket_calls.h"

namespace net {

const char* const kAcceptCall = "accept4";

int open_stream_socket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int accept_connection(int listener) {
  return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace net
