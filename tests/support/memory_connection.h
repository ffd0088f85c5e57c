// Drives the real connection code over an in-memory transport: bytes in, bytes out, no
// threads, no sockets. For tests that compare exact answers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/connection.h"

namespace http {
class Router;
}

namespace testing_support {

struct MemoryRun {
  std::string output;       // every byte the server wrote
  http::ConnectionEnd end;  // how the connection ended: idle, close or close_lingering
  int answered = 0;         // requests answered before that
};

// The client's side of an in-memory connection.
struct MemoryPeer {
  std::vector<std::string_view> pieces;  // the request bytes, each piece arriving as one read
  bool ends = false;                     // the client ends its stream after the last piece
  size_t takes = std::string::npos;      // answer bytes it reads before it resets
};

// Serves the peer's pieces until the connection falls idle or ends.
MemoryRun serve_in_memory(const http::Router& router, MemoryPeer peer);
// `peer_ends`: the client ends its stream after the last piece.
MemoryRun serve_in_memory(const http::Router& router, std::vector<std::string_view> pieces,
                          bool peer_ends = false);
MemoryRun serve_in_memory(const http::Router& router, std::string_view input,
                          bool peer_ends = false);

// The answer bytes with every Date value replaced by "<date>", so they compare exactly.
std::string without_dates(std::string_view bytes);

}  // namespace testing_support
