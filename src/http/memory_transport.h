// A connection held in memory: the request bytes are given up front (in pieces, to show how
// the server copes with any split), the answer bytes collect in a string. No thread, no
// socket, no loop: a test drives the real connection code and compares exact bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/transport.h"

namespace http {

class MemoryTransport final : public Transport {
 public:
  // Each piece arrives as one read. `peer_ends`: after the last piece the peer ends its
  // stream; otherwise it goes quiet and the connection falls idle.
  explicit MemoryTransport(std::vector<std::string_view> pieces, bool peer_ends = false);

  ReadResult read_some(std::span<char> into) override;
  ReadResult try_read(std::span<char> into) override;
  bool write(std::span<const std::string_view> pieces, bool more) override;
  SendStatus send_file(net::FileHandle file, std::uint64_t offset, std::uint64_t length) override;
  bool peer_gone() const override { return peer_gone_; }

  const std::string& output() const { return output_; }
  // From now on every write fails, as when the peer resets the connection.
  void break_output() { broken_ = true; }
  // The peer takes `bytes` more answer bytes and then resets: the write that reaches past
  // them delivers what fits and fails, and so does every write after it.
  void break_output_after(size_t bytes) { room_ = output_.size() + bytes; }
  void set_peer_gone(bool gone) { peer_gone_ = gone; }

 private:
  ReadResult take(std::span<char> into, ReadStatus when_empty);
  // Appends what the peer still takes of `bytes`; false once it takes no more.
  bool deliver(std::string_view bytes);

  std::vector<std::string_view> pieces_;
  size_t next_ = 0;
  bool peer_ends_;
  bool broken_ = false;
  bool peer_gone_ = false;
  std::string output_;
  size_t room_ = std::string::npos;  // output size past which the peer takes nothing
};

}  // namespace http
