// macOS has no flags for socket() and no accept4: a socket is made, then set non-blocking and
// close-on-exec with fcntl, and told never to raise SIGPIPE (SO_NOSIGPIPE). The process starts
// no programs, so the moment between the calls leaks no descriptor into a child.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/socket_calls.h"

namespace net {

namespace {

// The socket itself, or -1 with the failing call's errno once it is closed.
int with_our_flags(int fd) {
  if (fd < 0) return -1;
  int one = 1;
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status | O_NONBLOCK) != 0 ||
      ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

const char* const kAcceptCall = "accept";

int open_stream_socket(int family) {
  return with_our_flags(::socket(family, SOCK_STREAM, 0));
}

int accept_connection(int listener) {
  return with_our_flags(::accept(listener, nullptr, nullptr));
}

}  // namespace net
