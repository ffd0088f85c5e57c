// Linux's view of this process's connections and of other processes' sockets, from /proc and
// the socket's own counters: states to wait on instead of sleeping, and leaks to look for.
// Linux only: the Windows suites leave out the tests that look at connections this way.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace testing_support {

// A TCP connection's socket as the kernel sees it.
struct TcpSocket {
  int state = 0;                    // TCP_ESTABLISHED, TCP_CLOSE_WAIT, ... from <netinet/tcp.h>
  std::uint64_t send_queue = 0;     // written and not yet acknowledged by the peer
  std::uint64_t receive_queue = 0;  // arrived and not yet read
};

// The ports of connection `fd`, taken while it is connected: its far end can still be looked
// up once it has closed, when the descriptor no longer tells them.
struct ConnectionPorts {
  int local = -1;
  int remote = -1;
};
ConnectionPorts ports_of(int fd);

// This process's socket `fd`.
std::optional<TcpSocket> own_end(int fd);

// The peer's socket of a connection, found among this process's own descriptors: for a client
// of an in-process server, the server's socket for it, until the server closes it.
std::optional<TcpSocket> far_end(const ConnectionPorts& ports);
std::optional<TcpSocket> far_end(int fd);
// The descriptor of that socket in this process, or -1: to see which number the server gave a
// connection, or to shape its socket (a small send buffer) from outside.
int far_end_descriptor(const ConnectionPorts& ports);

// The in-process peer of connection `fd` has written more than we have read and is held up
// by us: a server's answer waits on a full socket.
bool peer_blocked_writing(int fd);

// Everything sent on connection `fd` has reached the in-process peer, which has read it.
bool peer_read_everything(int fd);

// Socket descriptors of process `pid` (this process for 0) other than listening and Unix-domain
// ones: the connections it has not closed yet.
int open_connections(pid_t pid = 0);

// Whether process `pid` has a listening TCP socket of its own on `port`.
bool listens_on(pid_t pid, int port);

}  // namespace testing_support
