// The protocol loop: read a head, check it, answer it, read past its body, then tell the
// caller whether to go on, park idle, or close.
#include "http/connection.h"

#include <algorithm>
#include <exception>

#include "http/chunked.h"
#include "http/fixed_answers.h"
#include "http/log.h"
#include "http/request_checks.h"
#include "http/request_parser.h"
#include "http/router.h"

namespace http {

namespace {

[[gnu::cold]] ConnectionEnd answer_fixed(Transport& t, FixedAnswer which) {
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
    // Between requests the buffer is mostly empty, and there is nothing to search.
    if (in.begin != in.end) {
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
    }
    // Between requests, a connection with nothing to read gives its fiber and buffers back.
    if (!read_more(t, in, in.begin == in.end, next)) return 0;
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

// What becomes of the request's body, decided before the answer. A body announced by its
// length is read past after the answer; a chunked one now, since only decoding finds its end.
// Neither is read when the client awaits "100 Continue" (never sent) or when more than
// kMaxDiscardedBody would have to be read: the connection closes after the answer instead.
struct BodyPlan {
  bool close_after = false;
  bool broken = false;        // the chunked framing failed
  bool buffer_moved = false;  // reading past a chunked body may have moved the head
};

BodyPlan plan_body(Transport& t, ConnectionScratch& s, size_t head_length, const RequestBody& body,
                   bool expect_continue) {
  BodyPlan plan;
  if (body.kind == BodyKind::length) {
    const std::uint64_t buffered = s.in.pending().size() - head_length;
    const bool all_here = body.length <= buffered;
    plan.close_after = (expect_continue && !all_here) ||
                       body.length - std::min(body.length, buffered) > kMaxDiscardedBody;
  } else if (body.kind == BodyKind::chunked) {
    if (expect_continue) {
      plan.close_after = true;
    } else {
      plan.broken = !skip_chunked_body(t, s, head_length, plan.close_after);
      plan.buffer_moved = true;
    }
  }
  return plan;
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

// Points the request's decoded path at its escaped one when that holds no escape, which is
// nearly always; else decodes it into the scratch string. False for a bad escape.
bool point_path(Request& r, std::string& scratch) {
  if (r.escaped_path.find('%') == std::string_view::npos) {
    r.path = r.escaped_path;
    return true;
  }
  if (!decode_path(r.escaped_path, scratch)) return false;
  r.path = scratch;
  return true;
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
  if (!target_ok || !point_path(r, s.path)) return answer_fixed(t, FixedAnswer::bad_request);
  RequestBody body = request_body(r);
  if (body.error) return answer_fixed(t, *body.error);

  // Expect: we never ask for a body, so a client waiting for "100 Continue" is told to close.
  std::optional<std::string_view> expect = r.field(Field::expect);
  bool expect_continue = expect && iequals(*expect, "100-continue");
  const BodyPlan plan = plan_body(t, s, head_length, body, expect_continue);
  if (plan.broken) return answer_fixed(t, FixedAnswer::bad_request);
  if (plan.buffer_moved) {
    // Parse the head again for fresh views.
    parse_head(s, s.in.pending().substr(0, head_length), head);
    point_into_head(r, head, s);
    point_path(r, s.path);
  }
  const bool close_after = plan.close_after;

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
  if (body.kind == BodyKind::length && !skip_length_body(t, s, body.length))
    return ConnectionEnd::close;
  return ConnectionEnd::next;
}

}  // namespace http
