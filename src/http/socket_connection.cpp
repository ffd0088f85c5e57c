// The socket connection's life: borrowing and returning scratch memory, serving requests
// back to back, parking while idle, and closing.
#include "http/socket_connection.h"

#include "http/router.h"
#include "net/fiber.h"
#include "net/stream.h"

namespace http {

namespace {

constexpr size_t kInitialHeaders = 32;
constexpr size_t kMaxSpareScratch = 256;
// Pipelined requests served back to back before the others on the loop get a turn.
constexpr int kRequestsPerTurn = 16;

// A connection served from a socket on one loop.
struct Connection {
  Connection(LoopContext& ctx, net::SocketHandle fd) : stream(ctx.loop, fd), home(&ctx) {}
  net::Stream stream;
  LoopContext* home;
  ConnectionScratch* scratch = nullptr;
};

ConnectionScratch& borrow_scratch(Connection& c) {
  auto& spare = c.home->spare_scratch;
  if (spare.empty()) {
    auto fresh = std::make_unique<ConnectionScratch>();
    fresh->headers.resize(kInitialHeaders);
    c.scratch = fresh.release();
  } else {
    c.scratch = spare.back().release();
    spare.pop_back();
  }
  return *c.scratch;
}

void return_scratch(Connection& c) {
  if (!c.scratch) return;
  std::unique_ptr<ConnectionScratch> s(c.scratch);
  c.scratch = nullptr;
  s->in.begin = s->in.end = 0;
  s->in.shrink();
  if (s->headers.size() > 4 * kInitialHeaders) {
    s->headers.resize(kInitialHeaders);
    s->headers.shrink_to_fit();
  }
  if (c.home->spare_scratch.size() < kMaxSpareScratch)
    c.home->spare_scratch.push_back(std::move(s));
}

void close_connection(Connection* c, bool linger) {
  return_scratch(*c);
  if (linger) c->stream.close_lingering();
  delete c;  // closes the stream if it is still open
}

void drop_idle(void* p) {
  close_connection(static_cast<Connection*>(p), false);
}

void run_connection(void* p) {
  auto* c = static_cast<Connection*>(p);
  ConnectionScratch& s = borrow_scratch(*c);
  StreamTransport transport(c->stream);
  for (int served = 1;; ++served) {
    switch (serve_request(transport, s, *c->home->router)) {
      case ConnectionEnd::next:
        if (served % kRequestsPerTurn == 0) net::yield();
        if (c->home->loop.stopping()) return close_connection(c, false);
        continue;
      case ConnectionEnd::idle:
        return_scratch(*c);
        c->stream.park_until_readable(run_connection, drop_idle, c);
        return;
      case ConnectionEnd::close:
        return close_connection(c, false);
      case ConnectionEnd::close_lingering:
        return close_connection(c, true);
    }
  }
}

}  // namespace

void start_connection(LoopContext& ctx, net::SocketHandle fd) {
  auto* c = new Connection(ctx, fd);
  if (!c->stream.valid()) {
    delete c;
    return;
  }
  c->stream.park_until_readable(run_connection, drop_idle, c);
}

}  // namespace http
