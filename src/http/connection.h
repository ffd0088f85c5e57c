// One client connection: reads requests one after another, answers each through the router,
// and parks itself (no fiber, no buffers) while idle between requests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/transport.h"
#include "net/loop.h"
#include "net/platform.h"

namespace http {

class Router;

// Bytes of request line and headers accepted, with the slack on top.
constexpr size_t kMaxHeadBytes = 1048576 + 4096;
// An unread request body larger than this is not read past; the connection closes instead.
constexpr std::uint64_t kMaxDiscardedBody = 256 * 1024;

// The received bytes of a connection; pending ones lie in [begin, end).
struct ReadBuffer {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;
  size_t begin = 0;
  size_t end = 0;

  std::string_view pending() const { return {data.get() + begin, end - begin}; }
  void consume(size_t n) { begin += n; }
  // Room for at least `want` more bytes at the end, keeping the pending ones.
  void reserve_tail(size_t want);
  // Removes n pending bytes that start `offset` bytes into the pending ones.
  void erase(size_t offset, size_t n);
  // Back to a small buffer, if a large request made it grow.
  void shrink();
};

// Memory a connection borrows from its loop only while it is busy.
struct ConnectionScratch {
  ReadBuffer in;
  std::vector<RequestHeader> headers;
  std::string path;
  ResponseBuffers out;
};

// Per-loop state shared by that loop's connections.
struct LoopContext {
  net::Loop loop;
  const Router* router = nullptr;
  std::vector<std::unique_ptr<ConnectionScratch>> spare_scratch;
};

// Takes an accepted non-blocking socket onto ctx's loop (on that loop's thread).
void start_connection(LoopContext& ctx, net::SocketHandle fd);

enum class ConnectionEnd {
  next,             // answered; the connection may carry another request
  idle,             // nothing more has arrived: wait for input holding nothing
  close,            // end the connection now
  close_lingering,  // end it after the peer has read the last answer
};

// Reads one request from `t` and answers it through `router`: head, checks, handler, reading
// past the body. The socket server and the in-memory tests both run this.
[[nodiscard]] ConnectionEnd serve_request(Transport& t, ConnectionScratch& s, const Router& router);

}  // namespace http
