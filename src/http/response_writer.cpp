// Answer framing: status line, headers, Content-Length or chunking, and the sends.
#include "http/response_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "http/ascii.h"
#include "http/date.h"
#include "http/decimal.h"
#include "http/framing.h"
#include "http/log.h"
#include "http/request.h"
#include "http/sniff.h"
#include "http/status.h"
#include "net/file_read.h"

namespace http {

namespace {

bool request_wants_close(const Request& r) {
  std::optional<std::string_view> connection = r.field(Field::connection);
  // Any "close" wins, also beside "keep-alive" (RFC 9112 section 9.3).
  if (connection && has_token(*connection, "close")) return true;
  return r.version_minor == 0 && !(connection && has_token(*connection, "keep-alive"));
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// The handler's fields that framing consults: the first of each. The map tells most absent
// names at once, so asking for each costs less than a pass over every field.
struct HandlerFraming {
  std::optional<std::string_view> connection;
  bool has_date = false;
};

HandlerFraming framing_fields(const HeaderMap& headers) {
  return {headers.get("Connection"), headers.has("Date")};
}

// "Name: value\r\n": its size, and the line written at out.
constexpr size_t field_size(std::string_view name, std::string_view value) {
  return name.size() + value.size() + 4;
}

char* put_field(char* out, std::string_view name, std::string_view value) {
  return put(put(put(put(out, name), ": "), value), "\r\n");
}

// How many more body bytes a declared length allows after `earlier` ones. Bytes past it would
// be read by the client as the start of the next answer, so they are never sent.
std::uint64_t room_after(std::uint64_t earlier, std::uint64_t declared) {
  return declared > earlier ? declared - earlier : 0;
}

// "1a2b\r\n" into out (at least 20 bytes).
std::string_view chunk_size_line(char* out, std::uint64_t length) {
  auto [end, ec] = std::to_chars(out, out + 16, length, 16);
  std::memcpy(end, "\r\n", 2);
  return std::string_view(out, size_t(end - out) + 2);
}

}  // namespace

ResponseWriter::ResponseWriter(Transport& transport, const Request& request,
                               ResponseBuffers& buffers)
    : transport_(transport),
      request_(request),
      head_(buffers.head),
      body_(buffers.body),
      headers_(buffers.headers),
      late_headers_(buffers.late_headers),
      is_head_(request.method == Method::head) {
  body_.clear();
  headers_.clear();
  late_headers_.clear();
}

void ResponseWriter::write_header(int status) {
  if (status_ != 0) {
    log_line("http: superfluous status " + std::to_string(status) + " ignored; the answer is " +
             std::to_string(status_));
    return;
  }
  fix_status(status);
}

// From here on the handler edits late_headers_, so the length it declared is read once, now.
void ResponseWriter::fix_status(int status) {
  status_ = status;
  const std::optional<std::string_view> length = headers_.get("Content-Length");
  if (!length) return;
  std::uint64_t n = 0;
  if (parse_digits(*length, n)) {
    handler_length_ = n;
  } else {
    handler_length_invalid_ = true;
  }
}

void ResponseWriter::write(std::string_view bytes) {
  if (status_ == 0) fix_status(200);
  if (failed_ || bytes.empty() || !body_allowed_for(status_)) return;
  std::uint64_t earlier = written_;
  written_ += bytes.size();
  if (!committed_) {
    // A body that reaches the length its handler declared is complete: committed now, it
    // leaves at once behind its head, copied once instead of into the body buffer first.
    const bool complete = handler_length_ && written_ >= *handler_length_;
    if (body_.size() + bytes.size() <= kBodyBufferSize && !complete) {
      body_.append(bytes);
      return;
    }
    commit(false, bytes);
  }
  if (is_head_) return;
  if (has_length_) {
    std::uint64_t room = room_after(earlier, declared_length_);
    if (bytes.size() > room) bytes = bytes.substr(0, size_t(room));
    // The last bytes of a known length leave at once, from where they are, without a copy.
    if (written_ >= declared_length_) {
      send_pending(bytes, false, true);
      return;
    }
  }
  if (body_.size() + bytes.size() <= kStreamBufferSize) {
    body_.append(bytes);
    return;
  }
  send_pending(bytes, false, false);
}

bool ResponseWriter::peer_gone() const {
  return transport_.peer_gone();
}

bool ResponseWriter::send_file(net::FileHandle file, std::uint64_t offset, std::uint64_t length) {
  if (status_ == 0) fix_status(200);
  if (failed_) return false;
  if (!committed_) commit(false, {});
  std::uint64_t earlier = written_;
  written_ += length;
  if (has_length_) length = std::min(length, room_after(earlier, declared_length_));
  if (is_head_ || !body_allowed_for(status_) || length == 0) return true;
  if (fits_behind_head(length)) return read_behind_head(file, offset, length);
  if (!send_pending({}, true, false)) return false;
  char chunk_line[24];
  bool ok = !chunked_ || write_piece(chunk_size_line(chunk_line, length));
  ok = ok && transport_.send_file(file, offset, length) == SendStatus::ok;
  ok = ok && (!chunked_ || write_piece("\r\n"));
  if (!ok) failed_ = close_ = true;
  return ok;
}

bool ResponseWriter::finish() {
  if (status_ == 0) fix_status(200);
  if (!committed_) commit(true, {});
  // An answer that left whole when its last byte was written has nothing more to send.
  const bool pending = !head_sent_ || !body_.empty() || chunked_;
  if (!failed_ && pending) send_pending({}, false, true);
  // A body short of its declared length leaves the client waiting for the rest; a HEAD
  // answer's length describes the body a GET would get, so sending none is complete.
  if (has_length_ && !is_head_ && written_ != declared_length_) close_ = true;
  return !close_ && !failed_;
}

void ResponseWriter::commit(bool complete, std::string_view more_body) {
  committed_ = true;
  if (body_allowed_for(status_) && written_ > 0 && !headers_.has("Content-Type") &&
      !headers_.has("Content-Encoding")) {
    // The first bytes of the body: what is buffered, then the write that overflowed it.
    char sample[kSniffLength];
    size_t n = body_.copy(sample, kSniffLength);
    n += more_body.substr(0, kSniffLength - n).copy(sample + n, kSniffLength - n);
    headers_.set("Content-Type", sniff_content_type(std::string_view(sample, n)));
  }
  frame(complete);
  if (has_length_ && body_.size() > declared_length_) body_.resize(size_t(declared_length_));
  serialise_head();
}

void ResponseWriter::frame(bool complete) {
  FramingFacts facts;
  facts.status = status_;
  facts.version_minor = request_.version_minor;
  facts.head_request = is_head_;
  facts.request_wants_close = request_wants_close(request_);
  facts.server_wants_close = close_;
  // Views into the fields: read before any field is removed or added.
  const HandlerFraming set = framing_fields(headers_);
  facts.handler_set_connection = set.connection.has_value();
  facts.handler_connection_close = set.connection && has_token(*set.connection, "close");
  facts.declared_length = handler_length_;
  if (handler_length_invalid_) headers_.del("Content-Length");
  facts.complete = complete;
  facts.written = written_;

  const Framing f = decide_framing(facts);
  has_length_ = f.body == BodyFraming::length;
  declared_length_ = f.length;
  chunked_ = f.body == BodyFraming::chunked;
  close_ = f.close;
  // The fields framing adds go straight into the head, after the handler's own: only the
  // handler's that they replace need be removed from its map. A length is added only where the
  // handler set no valid Content-Length, so none is there.
  added_ = {};
  if (f.set_length) added_.length = f.length;
  if (chunked_) {
    headers_.del("Transfer-Encoding");
    added_.chunked = true;
  }
  if (f.connection != ConnectionField::keep) {
    if (facts.handler_set_connection) headers_.del("Connection");
    added_.connection = f.connection == ConnectionField::close ? "close" : "keep-alive";
  }
  added_.date = !set.has_date;
}

void ResponseWriter::serialise_head() {
  char code[kMaxDecimalDigits];
  const std::string_view digits = decimal(code, std::uint64_t(status_));
  std::string_view reason = status_text(status_);
  constexpr std::string_view kUnknownReason = "status code ";
  char length[kMaxDecimalDigits];
  const std::string_view length_digits =
      added_.length ? decimal(length, *added_.length) : std::string_view();
  const std::string_view date = added_.date ? current_http_date() : std::string_view();
  // Sized once, then filled: a head is written for every answer.
  size_t size = std::string_view("HTTP/1.1 ").size() + digits.size() + 1 + 2 + 2;
  size += reason.empty() ? kUnknownReason.size() + digits.size() : reason.size();
  size += headers_.wire().size();
  if (added_.length) size += field_size("Content-Length", length_digits);
  if (added_.chunked) size += field_size("Transfer-Encoding", "chunked");
  if (!added_.connection.empty()) size += field_size("Connection", added_.connection);
  if (added_.date) size += field_size("Date", date);
  head_.resize(size);

  char* out = put(head_.data(), request_.version_minor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out = put(out, digits);
  *out++ = ' ';
  out = reason.empty() ? put(put(out, kUnknownReason), digits) : put(out, reason);
  out = put(out, "\r\n");
  out = put(out, headers_.wire());
  // Framing's own fields follow the handler's.
  if (added_.length) out = put_field(out, "Content-Length", length_digits);
  if (added_.chunked) out = put_field(out, "Transfer-Encoding", "chunked");
  if (!added_.connection.empty()) out = put_field(out, "Connection", added_.connection);
  if (added_.date) out = put_field(out, "Date", date);
  put(out, "\r\n");
}

bool ResponseWriter::send_pending(std::string_view extra, bool more, bool last) {
  std::string_view pieces[6];
  size_t n = 0;
  auto add = [&](std::string_view s) {
    if (!s.empty()) pieces[n++] = s;
  };
  const bool with_head = !head_sent_;
  if (with_head) {
    add(head_.view());
    head_sent_ = true;
  }
  char chunk_line[24];
  if (body_allowed_for(status_) && !is_head_) {
    size_t length = body_.size() + extra.size();
    if (chunked_ && length > 0) add(chunk_size_line(chunk_line, length));
    add(body_);
    add(extra);
    if (chunked_ && length > 0) add("\r\n");
    if (chunked_ && last) add("0\r\n\r\n");
  }
  if (with_head && n > 1) n = gather_behind_head(pieces, n);
  bool sent = n == 0 || transport_.write(std::span(pieces, n), more);
  body_.clear();
  if (!sent) failed_ = close_ = true;
  return sent;
}

// A small answer leaves as one buffer: copying its body behind the head costs less than the
// kernel's gathering of separate pieces (some 0.5 us a send at 1-5 KiB, measured over
// loopback). The head's buffer keeps its capacity from one answer to the next.
size_t ResponseWriter::gather_behind_head(std::string_view* pieces, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) total += pieces[i].size();
  if (total > kGatheredAnswerLimit) return n;
  for (size_t i = 1; i < n; ++i) head_.append(pieces[i]);
  pieces[0] = head_.view();
  return 1;
}

// A small body read from its file straight behind the unsent head leaves with it in one send,
// without the copy a read into a buffer of its own would cost, or a sendfile of its own.
bool ResponseWriter::fits_behind_head(std::uint64_t length) const {
  return !head_sent_ && !chunked_ && head_.size() + body_.size() + length <= kReadBehindHeadLimit;
}

bool ResponseWriter::read_behind_head(net::FileHandle file, std::uint64_t offset,
                                      std::uint64_t length) {
  head_.append(body_);
  body_.clear();
  const size_t at = head_.size();
  head_.resize(at + size_t(length));
  const size_t done = net::read_all_at(file, std::span(head_.data() + at, length), offset).bytes;
  head_.resize(at + done);
  // A file that shrank sends what it has; the declared length then makes the connection close.
  if (done < length) close_ = true;
  return done == length;
}

bool ResponseWriter::write_piece(std::string_view bytes) {
  return transport_.write(std::span(&bytes, 1), true);
}

}  // namespace http
