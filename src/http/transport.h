// What a connection reads requests from and writes answers to: a socket when serving, memory
// when a test wants the exact bytes of an answer without threads or sockets.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "net/stream.h"

namespace http {

using net::ReadResult;
using net::ReadStatus;
using net::SendStatus;

class Transport {
 public:
  // At least one byte, waiting for it.
  virtual ReadResult read_some(std::span<char> into) = 0;
  // What has arrived, without waiting (would_block when nothing has).
  virtual ReadResult try_read(std::span<char> into) = 0;
  // Every piece, in order; false when the peer is gone. `more`: further bytes follow at once.
  [[nodiscard]] virtual bool write(std::span<const std::string_view> pieces, bool more) = 0;
  // Exactly `length` bytes of `file` from `offset`.
  [[nodiscard]] virtual SendStatus send_file(net::FileHandle file, std::uint64_t offset,
                                             std::uint64_t length) = 0;
  // Whether the peer has closed or reset the connection; reads nothing.
  virtual bool peer_gone() const = 0;

 protected:
  ~Transport() = default;
};

// The socket of a served connection.
class StreamTransport final : public Transport {
 public:
  explicit StreamTransport(net::Stream& stream) : stream_(stream) {}
  ReadResult read_some(std::span<char> into) override { return stream_.read_some(into); }
  ReadResult try_read(std::span<char> into) override { return stream_.try_read(into); }
  bool write(std::span<const std::string_view> pieces, bool more) override {
    return stream_.write(pieces, more);
  }
  SendStatus send_file(net::FileHandle file, std::uint64_t offset, std::uint64_t length) override {
    return stream_.send_file(file, offset, length);
  }
  bool peer_gone() const override { return stream_.peer_gone(); }

 private:
  net::Stream& stream_;
};

}  // namespace http
