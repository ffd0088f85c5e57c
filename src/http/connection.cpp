// The per-connection request loop: read a head, check it, answer it, read past its body,
// then either go on, park idle, or close.
#include "http/connection.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "http/chunked.h"
#include "http/fixed_answers.h"
#include "http/log.h"
#include "http/request_checks.h"
#include "http/request_parser.h"
#include "http/router.h"
#include "net/fiber.h"
#include "net/io.h"

namespace http {

namespace {

constexpr size_t kReadChunk = 16384;
constexpr size_t kInitialHeaders = 32;
constexpr size_t kMaxSpareScratch = 256;
// Pipelined requests served back to back before the others on the loop get a turn.
constexpr int kRequestsPerTurn = 16;

struct Connection {
  int fd;
  LoopContext* home;
  ConnectionScratch* scratch = nullptr;
};

enum class Next { keep_going, idle, close, close_lingering };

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
  if (linger) {
    c->home->loop.close_lingering(c->fd);
  } else {
    c->home->loop.close(c->fd);
  }
  delete c;
}

void drop_idle(void* p) {
  close_connection(static_cast<Connection*>(p), false);
}

void send_fixed(int fd, FixedAnswer which) {
  FixedText t = fixed_answer(which);
  iovec iov[4] = {{const_cast<char*>("HTTP/1.1 "), 9},
                  {const_cast<char*>(t.status.data()), t.status.size()},
                  {const_cast<char*>(kFixedAnswerHeaders.data()), kFixedAnswerHeaders.size()},
                  {const_cast<char*>(t.body.data()), t.body.size()}};
  net::writev_all(fd, iov, 4);
}

Next answer_fixed(Connection& c, FixedAnswer which) {
  send_fixed(c.fd, which);
  return Next::close_lingering;
}

// Reads until the buffer holds a whole head; its length, or 0 with `next` saying why not.
size_t read_head(Connection& c, ConnectionScratch& s, Next& next) {
  ReadBuffer& in = s.in;
  size_t searched = 0;
  for (;;) {
    in.consume(leading_empty_lines(in.pending()));
    std::string_view pending = in.pending();
    size_t end = find_head_end(pending, searched);
    if (end != std::string_view::npos) {
      if (end <= kMaxHeadBytes) return end;
      next = answer_fixed(c, FixedAnswer::header_too_large);
      return 0;
    }
    if (pending.size() >= kMaxHeadBytes) {
      next = answer_fixed(c, FixedAnswer::header_too_large);
      return 0;
    }
    searched = pending.size();
    in.reserve_tail(kReadChunk);
    net::Loop& loop = c.home->loop;
    const size_t space = in.capacity - in.end;
    ssize_t n;
    if (pending.empty()) {
      // Between requests: if nothing has arrived, give the fiber and buffers back. After a
      // short read nothing has, until epoll says otherwise, so the read is not even tried.
      if (!loop.may_be_readable(c.fd)) {
        next = Next::idle;
        return 0;
      }
      n = ::read(c.fd, in.data.get() + in.end, space);
      if (n < 0 && errno == EAGAIN) {
        loop.drained(c.fd);
        next = Next::idle;
        return 0;
      }
    } else {
      n = net::read_some(c.fd, in.data.get() + in.end, space);
    }
    if (n <= 0) {
      next = Next::close;
      return 0;
    }
    // A stream socket returns less than asked only when its queue is empty.
    if (size_t(n) < space) loop.drained(c.fd);
    in.end += size_t(n);
  }
}

// Parses the head, growing the header array when a request carries many fields.
HeadStatus parse_head(ConnectionScratch& s, std::string_view head, RequestHead& out) {
  for (;;) {
    HeadStatus st = parse_request_head(head, s.headers, out);
    if (st != HeadStatus::too_many_headers) return st;
    s.headers.resize(s.headers.size() * 2);
  }
}

FixedAnswer answer_for(HeadStatus st) {
  switch (st) {
    case HeadStatus::invalid_header_name:
      return FixedAnswer::invalid_header_name;
    case HeadStatus::invalid_header_value:
      return FixedAnswer::invalid_header_value;
    default:
      return FixedAnswer::bad_request;
  }
}

// Reads what more the peer sends into the buffer, waiting for it; false at its end or on
// an error.
bool read_more(Connection& c, ReadBuffer& in) {
  in.reserve_tail(kReadChunk);
  ssize_t n = net::read_some(c.fd, in.data.get() + in.end, in.capacity - in.end);
  if (n <= 0) return false;
  in.end += size_t(n);
  return true;
}

// Reads a chunked body and forgets it, leaving the head in place. False on broken framing;
// `too_big` when more than we are willing to read past was sent.
bool skip_chunked_body(Connection& c, ConnectionScratch& s, size_t head_length, bool& too_big) {
  ChunkedDecoder decoder;
  for (;;) {
    std::string_view body = s.in.pending().substr(head_length);
    size_t used = 0;
    ChunkedStatus st = decode_chunked(decoder, body, used);
    s.in.erase(head_length, used);
    if (st == ChunkedStatus::done) return true;
    if (st == ChunkedStatus::error) return false;
    if (decoder.body_bytes > kMaxDiscardedBody) {
      too_big = true;
      return true;
    }
    if (!read_more(c, s.in)) return false;
  }
}

// Reads past the rest of a body that was announced by Content-Length.
bool skip_length_body(Connection& c, ConnectionScratch& s, std::uint64_t left) {
  for (;;) {
    size_t take = size_t(std::min<std::uint64_t>(left, s.in.pending().size()));
    s.in.consume(take);
    left -= take;
    if (left == 0) return true;
    if (!read_more(c, s.in)) return false;
  }
}

// Points the request's method, target, path pieces and headers into the parsed head; false
// when the target cannot be split.
bool point_into_head(Request& r, const RequestHead& head, const ConnectionScratch& s) {
  r.method = head.method;
  r.target = head.target;
  r.headers = std::span<const RequestHeader>(s.headers.data(), head.header_count);
  return split_target(r.method, r.target, r.escaped_path, r.query, r.has_query);
}

bool is_preface(const RequestHead& h) {
  return h.method == "PRI" && h.target == "*" && h.version_major == 2 && h.version_minor == 0;
}

void call_handler(const Router& router, ResponseWriter& w, const Request& r, bool& escaped) {
  try {
    router.serve(w, r);
  } catch (const std::exception& e) {
    log_line(std::string("http: handler for ") + std::string(r.target) + " failed: " + e.what());
    escaped = true;
  } catch (...) {
    log_line(std::string("http: handler for ") + std::string(r.target) + " failed");
    escaped = true;
  }
}

Next serve_one(Connection& c, ConnectionScratch& s) {
  Next next = Next::keep_going;
  size_t head_length = read_head(c, s, next);
  if (head_length == 0) return next;

  RequestHead head;
  HeadStatus st = parse_head(s, s.in.pending().substr(0, head_length), head);
  if (st != HeadStatus::ok) return answer_fixed(c, answer_for(st));
  bool preface = is_preface(head);
  if (head.version_major != 1 && !preface)
    return answer_fixed(c, FixedAnswer::version_not_supported);

  Request r;
  r.version_minor = preface ? 1 : head.version_minor;
  bool target_ok = point_into_head(r, head, s);
  if (auto bad = check_host(r, preface || r.method == "CONNECT")) return answer_fixed(c, *bad);
  if (!target_ok || !decode_path(r.escaped_path, s.path))
    return answer_fixed(c, FixedAnswer::bad_request);
  r.path = s.path;
  BodyFraming framing = body_framing(r);
  if (framing.error) return answer_fixed(c, *framing.error);

  // Expect: we never ask for a body, so a client waiting for "100 Continue" is told to close.
  std::optional<std::string_view> expect = r.header("Expect");
  bool expect_continue = expect && iequals(*expect, "100-continue");
  std::uint64_t buffered_body = s.in.pending().size() - head_length;
  bool close_after = false;
  if (framing.kind == BodyKind::length) {
    bool all_here = framing.length <= buffered_body;
    close_after = (expect_continue && !all_here) ||
                  framing.length - std::min(framing.length, buffered_body) > kMaxDiscardedBody;
  } else if (framing.kind == BodyKind::chunked) {
    if (expect_continue) {
      close_after = true;
    } else {
      bool too_big = false;
      if (!skip_chunked_body(c, s, head_length, too_big))
        return answer_fixed(c, FixedAnswer::bad_request);
      close_after = too_big;
      // The buffer may have moved: parse the head again for fresh views.
      parse_head(s, s.in.pending().substr(0, head_length), head);
      point_into_head(r, head, s);
    }
  }

  ResponseWriter w(c.fd, r, s.out);
  bool escaped = false;
  if (expect && !expect_continue) {
    w.force_close();
    w.write_header(417);
  } else if (r.target == "*" && r.method == "OPTIONS") {
    w.headers().set("Content-Length", "0");
    w.write_header(200);
  } else {
    if (close_after) w.force_close();
    call_handler(*c.home->router, w, r, escaped);
  }
  if (escaped) return Next::close;  // the buffered part of the answer is dropped
  bool keep = w.finish();

  s.in.consume(head_length);
  if (!keep || close_after) return w.failed() ? Next::close : Next::close_lingering;
  if (framing.kind == BodyKind::length && !skip_length_body(c, s, framing.length))
    return Next::close;
  return Next::keep_going;
}

void run_connection(void* p) {
  auto* c = static_cast<Connection*>(p);
  ConnectionScratch& s = borrow_scratch(*c);
  for (int served = 1;; ++served) {
    switch (serve_one(*c, s)) {
      case Next::keep_going:
        if (served % kRequestsPerTurn == 0) net::yield();
        if (c->home->loop.stopping()) return close_connection(c, false);
        continue;
      case Next::idle:
        return_scratch(*c);
        c->home->loop.on_readable(c->fd, run_connection, drop_idle, c);
        return;
      case Next::close:
        return close_connection(c, false);
      case Next::close_lingering:
        return close_connection(c, true);
    }
  }
}

}  // namespace

void ReadBuffer::reserve_tail(size_t want) {
  if (capacity - end >= want) return;
  size_t used = end - begin;
  if (begin > 0 && capacity - used >= want) {
    std::memmove(data.get(), data.get() + begin, used);
  } else {
    size_t grown = std::max(capacity * 2, used + want);
    auto bigger = std::make_unique<char[]>(grown);
    if (used) std::memcpy(bigger.get(), data.get() + begin, used);
    data = std::move(bigger);
    capacity = grown;
  }
  begin = 0;
  end = used;
}

void ReadBuffer::erase(size_t offset, size_t n) {
  char* at = data.get() + begin + offset;
  std::memmove(at, at + n, end - begin - offset - n);
  end -= n;
}

void ReadBuffer::shrink() {
  if (capacity > 4 * kReadChunk && begin == end) {
    data.reset();
    capacity = begin = end = 0;
  }
}

void start_connection(LoopContext& ctx, int fd) {
  if (!ctx.loop.add(fd)) {
    ::close(fd);
    return;
  }
  auto* c = new Connection{fd, &ctx};
  ctx.loop.on_readable(fd, run_connection, drop_idle, c);
}

}  // namespace http
