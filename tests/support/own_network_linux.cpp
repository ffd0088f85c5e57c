#include "support/own_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/server_process.h"

namespace testing_support {

namespace {

// A new namespace starts with its loopback down, so nothing could connect to 127.0.0.1.
bool bring_loopback_up() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace

OwnNetwork::OwnNetwork() {
  // A launched server's sockets belong to the network Wine's server runs in, which the run
  // under Wine makes one of its own.
  if (server_runs_under_wine()) return;
  int previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous < 0) return;
  if (::unshare(CLONE_NEWNET) != 0) {
    ::close(previous);
    return;
  }
  previous_ = previous;
  if (!bring_loopback_up()) {
    [[maybe_unused]] int back = ::setns(previous_, CLONE_NEWNET);
    ::close(previous_);
    previous_ = -1;
  }
}

OwnNetwork::~OwnNetwork() {
  if (previous_ < 0) return;
  [[maybe_unused]] int back = ::setns(previous_, CLONE_NEWNET);
  ::close(previous_);
}

}  // namespace testing_support
