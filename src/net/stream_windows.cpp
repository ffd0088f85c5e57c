// The stream operations over an I/O completion port: what has arrived is taken with a plain
// non-blocking call; anything that has to wait is started overlapped and its fiber parked until
// the port reports it complete. Off a loop, the same operations wait on an event instead.
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <vector>

#include "net/stream.h"

namespace net {

namespace {

// A gather list larger than this leaves in several calls.
constexpr size_t kMaxPieces = 16;
// TransmitFile sends at most 2^31 - 2 bytes per call.
constexpr std::uint64_t kTransmitChunk = (std::uint64_t(1) << 30);
// A head written with `more` waits for what follows up to this size.
constexpr size_t kMaxCorked = 64 * 1024;

OVERLAPPED* overlapped_of(IoOperation& op) {
  return reinterpret_cast<OVERLAPPED*>(&op.overlapped);
}

// Waits for an operation just started on `socket`, whose call returned `started`. True when
// it completed without error; op.bytes then holds what it moved.
bool settle(Loop* loop, SocketHandle socket, IoOperation& op, int started) {
  if (started != 0) {
    int err = ::WSAGetLastError();
    if (err != WSA_IO_PENDING) {
      if (loop && loop->running()) loop->await_refused(socket, op, std::uint32_t(err));
      op.error = std::uint32_t(err);
      return false;
    }
  }
  if (loop && loop->running()) return loop->await(socket, op) && op.error == 0;
  DWORD bytes = 0;
  DWORD flags = 0;
  if (!::WSAGetOverlappedResult(socket, overlapped_of(op), &bytes, TRUE, &flags)) {
    op.error = std::uint32_t(::WSAGetLastError());
    return false;
  }
  op.bytes = bytes;
  return true;
}

// An operation off any loop signals this event, which settle() waits on.
class OffLoopEvent {
 public:
  OffLoopEvent(Loop* loop, IoOperation& op) {
    if (loop) return;
    event_ = ::WSACreateEvent();
    overlapped_of(op)->hEvent = event_;
  }
  OffLoopEvent(const OffLoopEvent&) = delete;
  OffLoopEvent& operator=(const OffLoopEvent&) = delete;
  ~OffLoopEvent() {
    if (event_ != WSA_INVALID_EVENT) ::WSACloseEvent(event_);
  }

 private:
  WSAEVENT event_ = WSA_INVALID_EVENT;
};

// Failures of TransmitFile that mean the peer is gone rather than the file.
bool peer_failure(std::uint32_t err) {
  return err == WSAENOTCONN || err == WSAECONNRESET || err == WSAECONNABORTED ||
         err == WSAESHUTDOWN || err == ERROR_NETNAME_DELETED || err == ERROR_OPERATION_ABORTED;
}

// Sends every piece, in order; false when the peer is gone.
bool send_all(Loop* loop, SocketHandle fd, std::span<const std::string_view> pieces);

}  // namespace

Stream::Stream(Loop& loop, SocketHandle fd) : loop_(&loop), fd_(fd) {
  if (!loop.add(fd)) {
    ::closesocket(fd);
    fd_ = kNoSocket;
  }
}

ReadResult Stream::read_some(std::span<char> into) {
  ReadResult r = try_read(into);
  if (r.status != ReadStatus::would_block) return r;
  IoOperation op;
  OffLoopEvent event(loop_, op);
  WSABUF buffer{ULONG(std::min<size_t>(into.size(), ULONG(-1))), into.data()};
  DWORD flags = 0;
  int started = ::WSARecv(fd_, &buffer, 1, nullptr, &flags, overlapped_of(op), nullptr);
  if (!settle(loop_, fd_, op, started)) return {ReadStatus::failed};
  if (op.bytes == 0) return {ReadStatus::end};
  drained_ = op.bytes < buffer.len;
  return {ReadStatus::data, op.bytes};
}

// Under Wine every socket call is a round trip to its server, so the recv that would only
// say "nothing yet" before an idle connection parks is spared, as on Linux.
ReadResult Stream::try_read(std::span<char> into) {
  if (loop_ && drained_) return {ReadStatus::would_block};
  const int want = int(std::min<size_t>(into.size(), 1 << 30));
  int n = ::recv(fd_, into.data(), want, 0);
  if (n > 0) {
    // A stream socket returns less than asked only when its queue is empty.
    drained_ = n < want;
    return {ReadStatus::data, size_t(n)};
  }
  if (n == 0) return {ReadStatus::end};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) {
    drained_ = true;
    return {ReadStatus::would_block};
  }
  return {ReadStatus::failed};
}

bool Stream::write(std::span<const std::string_view> pieces, bool more) {
  size_t total = 0;
  for (std::string_view p : pieces) total += p.size();
  if (more && corked_.size() + total <= kMaxCorked) {
    for (std::string_view p : pieces) corked_.append(p);
    return true;
  }
  if (corked_.empty()) return send_all(loop_, fd_, pieces);
  std::vector<std::string_view> all{corked_};
  all.insert(all.end(), pieces.begin(), pieces.end());
  bool sent = send_all(loop_, fd_, all);
  corked_.clear();
  return sent;
}

namespace {

bool send_all(Loop* loop, SocketHandle fd, std::span<const std::string_view> pieces) {
  while (!pieces.empty()) {
    WSABUF buffers[kMaxPieces];
    size_t count = std::min(pieces.size(), kMaxPieces);
    for (size_t i = 0; i < count; ++i)
      buffers[i] = WSABUF{ULONG(pieces[i].size()), const_cast<char*>(pieces[i].data())};
    WSABUF* next = buffers;
    size_t left = count;
    while (left > 0) {
      IoOperation op;
      op.send = true;
      OffLoopEvent event(loop, op);
      int started = ::WSASend(fd, next, DWORD(left), nullptr, 0, overlapped_of(op), nullptr);
      if (!settle(loop, fd, op, started)) return false;
      // An overlapped send completes whole unless the connection fails; step past what left
      // all the same.
      size_t sent = op.bytes;
      while (left > 0 && sent >= next->len) {
        sent -= next->len;
        ++next;
        --left;
      }
      if (left > 0) {
        next->buf += sent;
        next->len -= ULONG(sent);
      }
    }
    pieces = pieces.subspan(count);
  }
  return true;
}

}  // namespace

bool Stream::write(std::string_view bytes, bool more) {
  return write(std::span<const std::string_view>(&bytes, 1), more);
}

SendStatus Stream::send_file(FileHandle file, std::uint64_t offset, std::uint64_t length) {
  while (length > 0) {
    IoOperation op;
    op.send = true;
    OffLoopEvent event(loop_, op);
    OVERLAPPED* ov = overlapped_of(op);
    ov->Offset = DWORD(offset);
    ov->OffsetHigh = DWORD(offset >> 32);
    DWORD chunk = DWORD(std::min(length, kTransmitChunk));
    // A corked head leaves in front of the file, in the same call.
    TRANSMIT_FILE_BUFFERS head{corked_.data(), DWORD(corked_.size()), nullptr, 0};
    const DWORD head_bytes = head.HeadLength;
    BOOL started = ::TransmitFile(fd_, file, chunk, 0, ov, head_bytes ? &head : nullptr, 0);
    bool done = settle(loop_, fd_, op, started ? 0 : SOCKET_ERROR);
    corked_.clear();
    if (!done) return peer_failure(op.error) ? SendStatus::peer_failed : SendStatus::file_ended;
    std::uint64_t from_file = op.bytes - std::min<std::uint64_t>(op.bytes, head_bytes);
    // The file is shorter than promised.
    if (from_file == 0 && head_bytes == 0) return SendStatus::file_ended;
    offset += from_file;
    length -= std::min(length, from_file);
  }
  return SendStatus::ok;
}

bool Stream::peer_gone() const {
  // Windows reports the peer's end only once the input before it has been read, so with a
  // pipelined request still queued this answers false where Linux sees the FIN behind it.
  char byte;
  int n = ::recv(fd_, &byte, 1, MSG_PEEK);
  if (n == 0) return true;
  return n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK;
}

void Stream::park_until_readable(Job job, Job drop, void* ctx) {
  idle_.job = job;
  idle_.drop = drop;
  idle_.ctx = ctx;
  // The job starts only once the watch has seen input (or the end) arrive.
  drained_ = false;
  loop_->watch_readable(fd_, idle_);
}

// What was corked leaves before the socket closes, as Linux sends a corked segment at close.
void Stream::close() {
  if (fd_ == kNoSocket) return;
  if (!corked_.empty()) [[maybe_unused]]
    bool sent = write(std::string_view(), false);
  ::closesocket(fd_);
  fd_ = kNoSocket;
}

void Stream::close_lingering() {
  if (fd_ == kNoSocket) return;
  if (!corked_.empty()) [[maybe_unused]]
    bool sent = write(std::string_view(), false);
  if (loop_) {
    loop_->close_lingering(fd_);
  } else {
    ::shutdown(fd_, SD_SEND);
    ::closesocket(fd_);
  }
  fd_ = kNoSocket;
}

}  // namespace net
