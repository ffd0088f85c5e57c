// The per-connection request loop: read a head, check it, answer it, read past its body,
// then either go on, park idle, or close.
#include "http/connection.h"

#include <cstring>
#include <exception>

#include "http/chunked.h"
#include "http/fixed_answers.h"
#include "http/log.h"
#include "http/request_checks.h"
#include "http/request_parser.h"
#include "http/router.h"
#include "net/fiber.h"

namespace http {

namespace {

constexpr size_t kReadChunk = 16384;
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

ConnectionEnd answer_fixed(Transport& t, FixedAnswer which) {
  FixedText text = fixed_answer(which);
  const std::string_view pieces[] = {"HTTP/1.1 ", text.status, kFixedAnswerHeaders, text.body};
  (void)t.write(pieces, false);  // the connection closes either way
  return ConnectionEnd::close_lingering;
}

// Reads what more the peer sends into the buffer: waiting for it, or, between requests, only
// what has already arrived. False when nothing more will come (`idle`: nothing yet).
bool read_more(Transport& t, ReadBuffer& in, bool between_requests, ConnectionEnd& next) {
  in.reserve_tail(kReadChunk);
  std::span<char> space(in.data.get() + in.end, in.capacity - in.end);
  ReadResult r = between_requests ? t.try_read(space) : t.read_some(space);
  switch (r.status) {
    case ReadStatus::data:
      in.end += r.bytes;
      return true;
    case ReadStatus::would_block:
      next = ConnectionEnd::idle;
      return false;
    case ReadStatus::end:
    case ReadStatus::failed:
      break;
  }
  next = ConnectionEnd::close;
  return false;
}

// Reads until the buffer holds a whole head; its length, or 0 with `next` saying why not.
size_t read_head(Transport& t, ConnectionScratch& s, ConnectionEnd& next) {
  ReadBuffer& in = s.in;
  size_t searched = 0;
  for (;;) {
    in.consume(leading_empty_lines(in.pending()));
    std::string_view pending = in.pending();
    size_t end = find_head_end(pending, searched);
    if (end != std::string_view::npos) {
      if (end <= kMaxHeadBytes) return end;
      next = answer_fixed(t, FixedAnswer::header_too_large);
      return 0;
    }
    if (pending.size() >= kMaxHeadBytes) {
      next = answer_fixed(t, FixedAnswer::header_too_large);
      return 0;
    }
    searched = pending.size();
    // Between requests, a connection with nothing to read gives its fiber and buffers back.
    if (!read_more(t, in, pending.empty(), next)) return 0;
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

// Reads what more the peer sends for a body already begun.
bool read_more_body(Transport& t, ReadBuffer& in) {
  ConnectionEnd ignored;
  return read_more(t, in, false, ignored);
}

// Reads a chunked body and forgets it, leaving the head in place. False on broken framing;
// `too_big` when more than we are willing to read past was sent.
bool skip_chunked_body(Transport& t, ConnectionScratch& s, size_t head_length, bool& too_big) {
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
    if (!read_more_body(t, s.in)) return false;
  }
}

// Reads past the rest of a body that was announced by Content-Length.
bool skip_length_body(Transport& t, ConnectionScratch& s, std::uint64_t left) {
  for (;;) {
    size_t take = size_t(std::min<std::uint64_t>(left, s.in.pending().size()));
    s.in.consume(take);
    left -= take;
    if (left == 0) return true;
    if (!read_more_body(t, s.in)) return false;
  }
}

// Points the request's method, target, path pieces and headers into the parsed head; false
// when the target cannot be split.
bool point_into_head(Request& r, const RequestHead& head, const ConnectionScratch& s) {
  r.method_name = head.method;
  r.method = method_of(head.method);
  r.target = head.target;
  r.headers = std::span<const RequestHeader>(s.headers.data(), head.header_count);
  r.fields = KnownFields(r.headers);
  return split_target(r.method_name, r.target, r.escaped_path, r.query, r.has_query);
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

}  // namespace

ConnectionEnd serve_request(Transport& t, ConnectionScratch& s, const Router& router) {
  ConnectionEnd next = ConnectionEnd::next;
  size_t head_length = read_head(t, s, next);
  if (head_length == 0) return next;

  RequestHead head;
  HeadStatus st = parse_head(s, s.in.pending().substr(0, head_length), head);
  if (st != HeadStatus::ok) return answer_fixed(t, answer_for(st));
  bool preface = is_preface(head);
  if (head.version_major != 1 && !preface)
    return answer_fixed(t, FixedAnswer::version_not_supported);

  Request r;
  r.version_minor = preface ? 1 : head.version_minor;
  bool target_ok = point_into_head(r, head, s);
  if (auto bad = check_host(r, preface || r.method == Method::connect))
    return answer_fixed(t, *bad);
  if (!target_ok || !decode_path(r.escaped_path, s.path))
    return answer_fixed(t, FixedAnswer::bad_request);
  r.path = s.path;
  BodyFraming framing = body_framing(r);
  if (framing.error) return answer_fixed(t, *framing.error);

  // Expect: we never ask for a body, so a client waiting for "100 Continue" is told to close.
  std::optional<std::string_view> expect = r.field(Field::expect);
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
      if (!skip_chunked_body(t, s, head_length, too_big))
        return answer_fixed(t, FixedAnswer::bad_request);
      close_after = too_big;
      // The buffer may have moved: parse the head again for fresh views.
      parse_head(s, s.in.pending().substr(0, head_length), head);
      point_into_head(r, head, s);
    }
  }

  ResponseWriter w(t, r, s.out);
  // Whoever answers, the answer must say that the connection ends after it.
  if (close_after) w.force_close();
  bool escaped = false;
  if (expect && !expect_continue) {
    w.force_close();
    w.write_header(417);
  } else if (r.target == "*" && r.method == Method::options) {
    w.headers().set("Content-Length", "0");
    w.write_header(200);
  } else {
    call_handler(router, w, r, escaped);
  }
  if (escaped) return ConnectionEnd::close;  // the buffered part of the answer is dropped
  bool keep = w.finish();

  s.in.consume(head_length);
  if (!keep || close_after)
    return w.failed() ? ConnectionEnd::close : ConnectionEnd::close_lingering;
  if (framing.kind == BodyKind::length && !skip_length_body(t, s, framing.length))
    return ConnectionEnd::close;
  return ConnectionEnd::next;
}

namespace {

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

void start_connection(LoopContext& ctx, net::SocketHandle fd) {
  auto* c = new Connection(ctx, fd);
  if (!c->stream.valid()) {
    delete c;
    return;
  }
  c->stream.park_until_readable(run_connection, drop_idle, c);
}

}  // namespace http
