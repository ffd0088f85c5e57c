// What a handler answers through. Headers stay editable until the answer is committed: on the
// first write that overflows the 2048-byte body buffer or reaches a declared Content-Length,
// on send_file, or when the handler returns. A body that fits the buffer when the handler
// returns gets "Content-Length"; a longer one is chunked (HTTP/1.1) or ends with the
// connection (HTTP/1.0). Write failures are sticky and make the connection close; they never
// reach the handler as errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/answer_buffer.h"
#include "http/header_map.h"
#include "http/transport.h"

namespace http {

struct Request;

// Storage a connection lends each answer, so keep-alive requests reuse it.
struct ResponseBuffers {
  AnswerBuffer head;  // serialised status line and headers, then a small body
  std::string body;   // body bytes not yet sent
  HeaderMap headers;
  HeaderMap late_headers;  // what handlers edit once the status is fixed; never sent
};

class ResponseWriter {
 public:
  static constexpr size_t kBodyBufferSize = 2048;
  // Once the answer is committed, streamed output is gathered up to this much per write, so a
  // page of a few KiB leaves in one send with its head and its last chunk.
  static constexpr size_t kStreamBufferSize = 16384;
  // An answer up to this size, head included, leaves in one piece (see gather_behind_head).
  static constexpr size_t kGatheredAnswerLimit = 8192;
  // A file body is read into the answer's own buffer, behind its head, while the two together
  // take up to this much; a longer one is sent from the file (see send_file).
  static constexpr size_t kReadBehindHeadLimit = 16384;

  ResponseWriter(Transport& transport, const Request& request, ResponseBuffers& buffers);
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  // The headers to send. Once the status is fixed (by write_header or the first write), edits
  // no longer count: a handler that fails half-way cannot rewrite what it already promised.
  HeaderMap& headers() { return status_ ? late_headers_ : headers_; }

  // Sets the status once; a second call is logged as superfluous and ignored.
  void write_header(int status);

  // Appends body bytes (an implicit 200 when no status was set). HEAD answers drop them.
  void write(std::string_view bytes);

  // Sends `length` bytes of an open file from `offset` as (part of) the body, without copying.
  // The caller sets "Content-Length" first. Returns false when the file ended early or the
  // peer is gone; the connection is then closed, never padded.
  bool send_file(net::FileHandle file, std::uint64_t offset, std::uint64_t length);

  bool failed() const { return failed_; }
  // Whether the client has closed or reset the connection, so a handler that computes at
  // length before writing can stop. Reads nothing: a pipelined request behind stays intact.
  bool peer_gone() const;

  // Server side: completes the answer after the handler returns. Returns whether the
  // connection may carry another request.
  [[nodiscard]] bool finish();
  // Server side: the answer must end the connection (set by framing decisions on the request).
  void force_close() { close_ = true; }

 private:
  void fix_status(int status);
  void commit(bool complete, std::string_view more_body);
  void frame(bool complete);
  void serialise_head();
  // Sends the pending head (if any), the buffered body and `extra` as one write.
  bool send_pending(std::string_view extra, bool more, bool last);
  bool write_piece(std::string_view bytes);
  size_t gather_behind_head(std::string_view* pieces, size_t n);
  bool fits_behind_head(std::uint64_t length) const;
  bool read_behind_head(net::FileHandle file, std::uint64_t offset, std::uint64_t length);

  // The fields framing adds to the handler's, written with the head.
  struct AddedFields {
    std::optional<std::uint64_t> length;  // Content-Length
    bool chunked = false;                 // Transfer-Encoding: chunked
    std::string_view connection;          // "close", "keep-alive" or none
    bool date = false;
  };

  Transport& transport_;
  const Request& request_;
  AnswerBuffer& head_;
  std::string& body_;
  HeaderMap& headers_;
  HeaderMap& late_headers_;
  int status_ = 0;
  bool is_head_;
  bool committed_ = false;
  bool chunked_ = false;
  bool close_ = false;
  bool failed_ = false;
  bool has_length_ = false;
  bool head_sent_ = false;
  std::optional<std::uint64_t> handler_length_;  // its Content-Length, when that is valid
  bool handler_length_invalid_ = false;
  AddedFields added_;
  std::uint64_t declared_length_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace http
