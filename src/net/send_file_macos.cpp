// Sending part of a file on macOS: sendfile(file, socket, offset, &len, hdtr, 0), with the
// head the stream holds (macOS has no MSG_MORE) sent in its header vector, so the head and the
// first bytes of the file share a segment. On return `len` counts the bytes sent, header bytes
// first, also when the call fails with EAGAIN or EINTR part-way.
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "net/fiber.h"
#include "net/stream.h"

namespace net {

namespace {

// sendfile moves at most this much per call; `len` 0 would mean "to the end of the file".
constexpr std::uint64_t kSendFileChunk = std::uint64_t(1) << 30;

}  // namespace

SendStatus Stream::send_file(FileHandle file, std::uint64_t offset, std::uint64_t length) {
  std::string head = std::move(held_);
  held_.clear();
  size_t head_sent = 0;
  if (length == 0) return write(head) ? SendStatus::ok : SendStatus::peer_failed;
  while (length > 0) {
    const std::uint64_t asked = std::min(length, kSendFileChunk);
    iovec head_piece{head.data() + head_sent, head.size() - head_sent};
    sf_hdtr hdtr{&head_piece, 1, nullptr, 0};
    const bool with_head = head_sent < head.size();
    off_t len = off_t(asked);
    const int r = ::sendfile(file, fd_, off_t(offset), &len, with_head ? &hdtr : nullptr, 0);
    const int err = errno;
    std::uint64_t sent = std::uint64_t(std::max<off_t>(len, 0));
    const size_t from_head = std::min<std::uint64_t>(sent, head.size() - head_sent);
    head_sent += from_head;
    sent -= from_head;
    offset += sent;
    length -= sent;
    if (r == 0) {
      // All that was asked went, or the file ended first: it is shorter than promised.
      if (sent < asked && head_sent == head.size()) return SendStatus::file_ended;
      continue;
    }
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      if (wait_for_fd(fd_, Ready::write)) continue;
      return SendStatus::peer_failed;
    }
    if (err == EPIPE || err == ECONNRESET || err == ENOTCONN) return SendStatus::peer_failed;
    return SendStatus::file_ended;
  }
  return SendStatus::ok;
}

}  // namespace net
