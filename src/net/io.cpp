// read, write, writev and sendfile that park the fiber instead of returning EAGAIN, and a
// look at whether the peer is still there.
#include "net/io.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/fiber.h"

namespace net {

ssize_t read_some(int fd, void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::read(fd, buf, len);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    if (!wait_for_fd(fd, Ready::read)) {
      errno = ECANCELED;
      return -1;
    }
  }
}

bool writev_all(int fd, iovec* iov, int count, bool more) {
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = size_t(count);
  int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  while (msg.msg_iovlen > 0) {
    ssize_t n = ::sendmsg(fd, &msg, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && wait_for_fd(fd, Ready::write)) continue;
      return false;
    }
    size_t sent = size_t(n);
    while (msg.msg_iovlen > 0 && sent >= msg.msg_iov->iov_len) {
      sent -= msg.msg_iov->iov_len;
      ++msg.msg_iov;
      --msg.msg_iovlen;
    }
    if (msg.msg_iovlen > 0) {
      msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + sent;
      msg.msg_iov->iov_len -= sent;
    }
  }
  return true;
}

bool write_all(int fd, std::string_view data, bool more) {
  iovec iov{const_cast<char*>(data.data()), data.size()};
  return writev_all(fd, &iov, 1, more);
}

bool peer_gone(int fd) {
  // POLLRDHUP reports the peer's FIN even with unread input queued in front of it.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

SendFile send_file(int sock_fd, int file_fd, std::uint64_t offset, std::uint64_t length) {
  off_t pos = off_t(offset);
  while (length > 0) {
    size_t chunk = length > (size_t(1) << 30) ? (size_t(1) << 30) : size_t(length);
    ssize_t n = ::sendfile(sock_fd, file_fd, &pos, chunk);
    if (n > 0) {
      length -= std::uint64_t(n);
      continue;
    }
    if (n == 0) return SendFile::file_ended;  // the file is shorter than promised
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (wait_for_fd(sock_fd, Ready::write)) continue;
      return SendFile::peer_failed;
    }
    if (errno == EPIPE || errno == ECONNRESET) return SendFile::peer_failed;
    return SendFile::file_ended;
  }
  return SendFile::ok;
}

}  // namespace net
