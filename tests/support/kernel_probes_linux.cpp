/*
 * Reads /proc and queries descriptors to tell how far a TCP connection's data has come and which
 * sockets a process still holds. Questions about one connection find its other end by scanning
 * this process's descriptors for mirrored ports, then compare the queues of both ends. Questions
 * about a whole process match the inodes behind its descriptors against the kernel's socket
 * tables. Each answer is pieced together from several separate reads, so it can mix moments while
 * sockets open and close.
 */
#include "support/kernel_probes.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

namespace {

std::string proc_of(pid_t pid) {
  return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid);
}

// The descriptor numbers of process `pid`.
std::vector<int> descriptors_of(pid_t pid) {
  std::vector<int> fds;
  std::error_code ec;
  // With the error_code overloads, a process that is gone or unreadable gives an empty or
  // shortened list, not an exception. For this process the list also holds the iterator's own
  // descriptor, closed again on return, so callers must cope with dead numbers.
  for (auto it = std::filesystem::directory_iterator(proc_of(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    fds.push_back(std::atoi(it->path().filename().c_str()));
  return fds;
}

// The inodes of the sockets process `pid` holds descriptors for.
std::set<std::uint64_t> socket_inodes(pid_t pid) {
  std::set<std::uint64_t> inodes;
  constexpr std::string_view kSocket = "socket:[";
  for (int fd : descriptors_of(pid)) {
    std::error_code ec;
    std::string target =
        std::filesystem::read_symlink(proc_of(pid) + "/fd/" + std::to_string(fd), ec).string();
    // "socket:[4711]" gives 4711, as parsing stops at the bracket. Being a set, it holds a socket
    // with duplicated descriptors once.
    if (!ec && target.starts_with(kSocket))
      inodes.insert(std::strtoull(target.c_str() + kSocket.size(), nullptr, 10));
  }
  return inodes;
}

struct ListeningSocket {
  int port;
  std::uint64_t inode;
};

// The listening sockets of process `pid`'s network namespace, from /proc/net/tcp and tcp6,
// whose lines read "sl local remote st tx:rx tr:when retrnsmt uid timeout inode".
std::vector<ListeningSocket> listening_sockets(pid_t pid) {
  std::vector<ListeningSocket> out;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(proc_of(pid) + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, skipped;
      std::uint64_t inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> skipped >> skipped >> skipped >>
            skipped >> skipped >> inode))
        continue;
      // For "0100007F:1FF5" the port is hexadecimal 1FF5, 8181; state "0A" is 10, TCP_LISTEN.
      size_t colon = local.rfind(':');
      if (colon == std::string::npos || std::strtol(state.c_str(), nullptr, 16) != TCP_LISTEN)
        continue;
      out.push_back({int(std::strtol(local.c_str() + colon + 1, nullptr, 16)), inode});
    }
  }
  return out;
}

// The Unix-domain sockets of process `pid`'s network namespace, from /proc/net/unix, whose
// lines read "num refcount protocol flags type st inode [path]".
std::set<std::uint64_t> unix_socket_inodes(pid_t pid) {
  std::set<std::uint64_t> out;
  std::ifstream in(proc_of(pid) + "/net/unix");
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string skipped;
    std::uint64_t inode = 0;
    if (fields >> skipped >> skipped >> skipped >> skipped >> skipped >> skipped >> inode)
      out.insert(inode);
  }
  return out;
}

int port_of(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
  return -1;
}

}  // namespace

ConnectionPorts ports_of(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t local_len = sizeof local, remote_len = sizeof remote;
  // An unconnected socket has no peer name, so both ports stay -1.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0)
    return {};
  return {port_of(local), port_of(remote)};
}

std::optional<TcpSocket> own_end(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  int unread = 0, unacknowledged = 0;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      ::ioctl(fd, SIOCINQ, &unread) != 0 || ::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0)
    return std::nullopt;
  return TcpSocket{info.tcpi_state, std::uint64_t(unacknowledged), std::uint64_t(unread)};
}

int far_end_descriptor(const ConnectionPorts& ports) {
  // Without this check, ports of -1 would match the first descriptor that is no TCP connection,
  // since ports_of gives -1 for that too.
  if (ports.local < 0) return -1;
  for (int fd : descriptors_of(0)) {
    ConnectionPorts p = ports_of(fd);
    // A client on port 40000 talking to 8181 is matched by the socket whose local port is 8181 and
    // remote port 40000. Addresses are not compared.
    if (p.local == ports.remote && p.remote == ports.local) return fd;
  }
  return -1;
}

std::optional<TcpSocket> far_end(const ConnectionPorts& ports) {
  int fd = far_end_descriptor(ports);
  if (fd < 0) return std::nullopt;
  return own_end(fd);
}

std::optional<TcpSocket> far_end(int fd) {
  return far_end(ports_of(fd));
}

bool peer_blocked_writing(int fd) {
  std::optional<TcpSocket> ours = own_end(fd), theirs = far_end(fd);
  // Unread bytes alone could be the tail of a finished answer, and unacknowledged ones alone could
  // still be in flight.
  return ours && theirs && ours->receive_queue > 0 && theirs->send_queue > 0;
}

bool peer_read_everything(int fd) {
  std::optional<TcpSocket> ours = own_end(fd), theirs = far_end(fd);
  // Both queues matter: acknowledged bytes may still lie unread at the peer, and bytes still under
  // way do not show in its queue.
  return ours && theirs && ours->send_queue == 0 && theirs->receive_queue == 0;
}

// Unix-domain sockets are no connections of the server's: a library may keep a pair for its
// own use (libkqueue does, to deliver signals).
int open_connections(pid_t pid) {
  std::set<std::uint64_t> inodes = socket_inodes(pid);
  // Counts by subtraction: from inodes 11, 12 and 13, with 11 listening and 12 Unix-domain, one
  // remains. Unreadable descriptors also give 0.
  for (const ListeningSocket& s : listening_sockets(pid)) inodes.erase(s.inode);
  for (std::uint64_t inode : unix_socket_inodes(pid)) inodes.erase(inode);
  return int(inodes.size());
}

bool listens_on(pid_t pid, int port) {
  std::set<std::uint64_t> inodes = socket_inodes(pid);
  // The table covers the whole network namespace, so the inode must match too, or another
  // process's listener would pass.
  for (const ListeningSocket& s : listening_sockets(pid))
    if (s.port == port && inodes.count(s.inode)) return true;
  return false;
}

}  // namespace testing_support
