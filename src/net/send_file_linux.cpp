// Sending part of a file on Linux: sendfile from the file at an offset, which leaves the file's
// own position alone. A head written before it has already gone with MSG_MORE, so it and the
// first bytes of the file share a segment.
#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

#include "net/fiber.h"
#include "net/stream.h"

namespace net {

namespace {

// sendfile moves at most this much per call.
constexpr std::uint64_t kSendFileChunk = std::uint64_t(1) << 30;

}  // namespace

SendStatus Stream::send_file(FileHandle file, std::uint64_t offset, std::uint64_t length) {
  // Only the build over kqueue holds bytes back (socket_calls.h); they go first.
  if (!held_.empty()) {
    std::string_view held = held_;
    const bool sent = send_pieces(std::span(&held, 1), true);
    held_.clear();
    if (!sent) return SendStatus::peer_failed;
  }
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

}  // namespace net
