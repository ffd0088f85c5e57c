// A client connection on a socket: it borrows its loop's scratch memory while busy, runs the
// protocol loop, and parks itself (no fiber, no buffers) while idle between requests.
#pragma once

#include <memory>
#include <vector>

#include "http/connection.h"
#include "net/loop.h"
#include "net/platform.h"

namespace http {

class Router;

// Per-loop state shared by that loop's connections.
struct LoopContext {
  net::Loop loop;
  const Router* router = nullptr;
  std::vector<std::unique_ptr<ConnectionScratch>> spare_scratch;
};

// Takes an accepted non-blocking socket onto ctx's loop (on that loop's thread).
void start_connection(LoopContext& ctx, net::SocketHandle fd);

}  // namespace http
