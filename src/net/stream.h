// A connected stream socket and the operations the protocol layer performs on it. The
// operations, not readiness events, are the seam between the event layer and the layers above:
// on Linux and macOS each one tries the non-blocking call and parks the fiber until the poller
// reports the socket ready; on Windows it starts the operation overlapped and parks until the
// completion port reports it done. Off a loop (plain threads, as in tests) the same calls block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/loop.h"
#include "net/platform.h"

namespace net {

enum class ReadStatus {
  data,         // `bytes` bytes arrived
  would_block,  // nothing has arrived yet (try_read only)
  end,          // the peer has ended its stream
  failed,       // the connection broke, or the loop is shutting down
};

struct [[nodiscard]] ReadResult {
  ReadStatus status;
  size_t bytes = 0;
};

enum class SendStatus { ok, file_ended, peer_failed };

class Stream {
 public:
  Stream() = default;
  // Takes an accepted, non-blocking socket onto `loop` (the calling thread's). The stream
  // owns it from here on, also when registering fails (then valid() is false).
  Stream(Loop& loop, SocketHandle fd);
  // A non-blocking socket used off any loop: every operation blocks until it can proceed.
  explicit Stream(SocketHandle fd) : fd_(fd) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { close(); }

  bool valid() const { return fd_ != kNoSocket; }

  // At least one byte, waiting for it.
  ReadResult read_some(std::span<char> into);
  // What has arrived, without waiting. After a short read the socket is known to be empty,
  // so this answers would_block without a system call until the loop sees new input.
  ReadResult try_read(std::span<char> into);

  // Sends every piece, in order; false when the peer is gone. `more` says further bytes
  // follow at once, so a head and the body after it can leave in one segment.
  [[nodiscard]] bool write(std::span<const std::string_view> pieces, bool more = false);
  [[nodiscard]] bool write(std::string_view bytes, bool more = false);
  // Sends exactly `length` bytes of `file` from `offset`, without copying them.
  [[nodiscard]] SendStatus send_file(FileHandle file, std::uint64_t offset, std::uint64_t length);

  // Whether the peer has closed or reset the connection. Reads nothing and never waits, so
  // bytes the peer sent before (a pipelined request) stay unread.
  bool peer_gone() const;

  // Holds no fiber and no buffer until input arrives; then job(ctx) runs on a fresh fiber.
  // At shutdown drop(ctx) runs instead.
  void park_until_readable(Job job, Job drop, void* ctx);

  void close();
  // Ends our side, then discards input until the peer closes or kLingerTime passes, so the
  // peer reads our last answer instead of a reset.
  void close_lingering();

 private:
  Loop* loop_ = nullptr;
  SocketHandle fd_ = kNoSocket;
#ifdef _WIN32
  IdleWatch idle_;
  // Bytes written with `more`, held to leave with what follows: in TransmitFile's head buffer
  // before a file, or in the same gather list as the next write.
  std::string corked_;
  // The last read emptied the socket: try_read answers would_block without asking again
  // until the idle watch has seen new input.
  bool drained_ = false;
#else
  bool write_with_held(std::span<const std::string_view> pieces, bool more);
  bool send_pieces(std::span<const std::string_view> pieces, bool more);
  void send_held();
  // Where the kernel cannot hold a partial send back (macOS), bytes written with `more` wait
  // here to leave with what follows: in sendfile's header vector or the next gather list.
  std::string held_;
#endif
};

}  // namespace net
