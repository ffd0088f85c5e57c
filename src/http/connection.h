// The protocol loop: one request read from a transport and answered through the router. The
// socket connection (socket_connection.h) and the in-memory tests both run it.
#pragma once

#include <string>
#include <vector>

#include "http/read_buffer.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/transport.h"

namespace http {

class Router;

// Bytes of request line and headers accepted, with the slack on top.
constexpr size_t kMaxHeadBytes = 1048576 + 4096;
// An unread request body larger than this is not read past; the connection closes instead.
constexpr std::uint64_t kMaxDiscardedBody = 256 * 1024;

// Memory a connection borrows from its loop only while it is busy.
struct ConnectionScratch {
  ReadBuffer in;
  std::vector<RequestHeader> headers;
  std::string path;
  ResponseBuffers out;
};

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
