// The stream operations over epoll: non-blocking calls, parking on EAGAIN, and the loop's
// record of whether input may be waiting.
#include "net/stream.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/fiber.h"

namespace net {

namespace {

// A gather list larger than this leaves in several calls.
constexpr size_t kMaxPieces = 16;
// sendfile moves at most this much per call.
constexpr std::uint64_t kSendFileChunk = std::uint64_t(1) << 30;

}  // namespace

Stream::Stream(Loop& loop, int fd) : loop_(&loop), fd_(fd) {
  if (!loop.add(fd)) {
    ::close(fd);
    fd_ = -1;
  }
}

ReadResult Stream::read_some(std::span<char> into) {
  for (;;) {
    ReadResult r = try_read(into);
    if (r.status != ReadStatus::would_block) return r;
    if (!wait_for_fd(fd_, Ready::read)) return {ReadStatus::failed};
  }
}

ReadResult Stream::try_read(std::span<char> into) {
  if (loop_ && !loop_->may_be_readable(fd_)) return {ReadStatus::would_block};
  for (;;) {
    ssize_t n = ::read(fd_, into.data(), into.size());
    if (n > 0) {
      // A stream socket returns less than asked only when its queue is empty.
      if (loop_ && size_t(n) < into.size()) loop_->drained(fd_);
      return {ReadStatus::data, size_t(n)};
    }
    if (n == 0) return {ReadStatus::end};
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return {ReadStatus::failed};
    if (loop_) loop_->drained(fd_);
    return {ReadStatus::would_block};
  }
}

bool Stream::write(std::span<const std::string_view> pieces, bool more) {
  while (!pieces.empty()) {
    iovec iov[kMaxPieces];
    size_t count = std::min(pieces.size(), kMaxPieces);
    for (size_t i = 0; i < count; ++i)
      iov[i] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    const bool last_call = count == pieces.size();
    const int flags = MSG_NOSIGNAL | (more || !last_call ? MSG_MORE : 0);
    while (msg.msg_iovlen > 0) {
      // One piece needs no gather list, and a plain send spares the kernel importing one.
      ssize_t n = msg.msg_iovlen == 1
                      ? ::send(fd_, msg.msg_iov->iov_base, msg.msg_iov->iov_len, flags)
                      : ::sendmsg(fd_, &msg, flags);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN && wait_for_fd(fd_, Ready::write)) continue;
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
    pieces = pieces.subspan(count);
  }
  return true;
}

bool Stream::write(std::string_view bytes, bool more) {
  return write(std::span<const std::string_view>(&bytes, 1), more);
}

SendStatus Stream::send_file(FileHandle file, std::uint64_t offset, std::uint64_t length) {
  off_t pos = off_t(offset);
  while (length > 0) {
    ssize_t n = ::sendfile(fd_, file, &pos, size_t(std::min(length, kSendFileChunk)));
    if (n > 0) {
      length -= std::uint64_t(n);
      continue;
    }
    if (n == 0) return SendStatus::file_ended;  // the file is shorter than promised
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (wait_for_fd(fd_, Ready::write)) continue;
      return SendStatus::peer_failed;
    }
    if (errno == EPIPE || errno == ECONNRESET) return SendStatus::peer_failed;
    return SendStatus::file_ended;
  }
  return SendStatus::ok;
}

bool Stream::peer_gone() const {
  // POLLRDHUP reports the peer's FIN even with unread input queued in front of it.
  pollfd p{fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Stream::park_until_readable(Job job, Job drop, void* ctx) {
  loop_->on_readable(fd_, job, drop, ctx);
}

void Stream::close() {
  if (fd_ < 0) return;
  if (loop_) {
    loop_->close(fd_);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
}

void Stream::close_lingering() {
  if (fd_ < 0) return;
  if (loop_) {
    loop_->close_lingering(fd_);
  } else {
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace net
