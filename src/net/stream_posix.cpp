// The stream operations over a readiness loop: non-blocking calls, parking on EAGAIN, and the
// loop's record of whether input may be waiting. Sending a file is each system's own
// (send_file_linux.cpp, send_file_macos.cpp).
#include "net/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "net/fiber.h"
#include "net/socket_calls.h"

namespace net {

namespace {

// A gather list larger than this leaves in several calls.
constexpr size_t kMaxPieces = 16;
// Where the system cannot hold back a partial send, bytes written with `more` wait in the
// stream for what follows up to this size.
constexpr size_t kMaxHeld = 64 * 1024;

// A peer's FIN is seen behind unread input only where poll has a bit for it (POLLRDHUP on
// Linux); elsewhere the loop's report of the end stands in (see peer_gone).
#if defined(POLLRDHUP)
constexpr short kPeerShutBit = kSocketsAsOnMacos ? 0 : POLLRDHUP;
#else
constexpr short kPeerShutBit = 0;
#endif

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
  if constexpr (!kKernelHoldsPartialSends) {
    if (!held_.empty() || more) return write_with_held(pieces, more);
  }
  return send_pieces(pieces, more);
}

// The bytes held so far, then `pieces`, in one gather list; or all of them held on while
// `more` follows and they fit.
bool Stream::write_with_held(std::span<const std::string_view> pieces, bool more) {
  size_t total = held_.size();
  for (std::string_view p : pieces) total += p.size();
  if (more && total <= kMaxHeld) {
    for (std::string_view p : pieces) held_.append(p);
    return true;
  }
  std::string_view all[kMaxPieces];
  size_t n = 0;
  if (!held_.empty()) all[n++] = held_;
  while (!pieces.empty() && n < kMaxPieces) {
    all[n++] = pieces.front();
    pieces = pieces.subspan(1);
  }
  bool sent = send_pieces(std::span(all, n), more || !pieces.empty());
  held_.clear();
  return sent && send_pieces(pieces, more);
}

bool Stream::send_pieces(std::span<const std::string_view> pieces, bool more) {
  while (!pieces.empty()) {
    iovec iov[kMaxPieces];
    size_t count = std::min(pieces.size(), kMaxPieces);
    for (size_t i = 0; i < count; ++i)
      iov[i] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    const bool last_call = count == pieces.size();
    const int flags = kSendNoSignal | (more || !last_call ? kSendMore : 0);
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

// The loop has seen the peer's FIN or a reset (EPOLLRDHUP, kqueue's EV_EOF) even with unread
// input queued in front of it; so does POLLRDHUP, also off a loop and before the loop has looked.
bool Stream::peer_gone() const {
  if (loop_ && loop_->input_ended(fd_)) return true;
  pollfd p{fd_, kPeerShutBit, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (kPeerShutBit | POLLHUP | POLLERR)) != 0;
}

void Stream::park_until_readable(Job job, Job drop, void* ctx) {
  loop_->on_readable(fd_, job, drop, ctx);
}

// Bytes still held leave before the socket closes, as Linux sends what MSG_MORE held at close.
void Stream::send_held() {
  if (held_.empty()) return;
  std::string_view held = held_;
  [[maybe_unused]] bool sent = send_pieces(std::span(&held, 1), false);
  held_.clear();
}

void Stream::close() {
  if (fd_ < 0) return;
  send_held();
  if (loop_) {
    loop_->close(fd_);
  } else {
    ::close(fd_);
  }
  fd_ = -1;
}

void Stream::close_lingering() {
  if (fd_ < 0) return;
  send_held();
  if (loop_) {
    loop_->close_lingering(fd_);
  } else {
    ::shutdown(fd_, SHUT_WR);
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace net
