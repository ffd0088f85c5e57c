// What a handler answers through. Headers stay editable until the answer is committed: on the
// first write that overflows the 2048-byte body buffer, on send_file, or when the handler
// returns. A body that fits the buffer when the handler returns gets "Content-Length"; a
// longer one is chunked (HTTP/1.1) or ends with the connection (HTTP/1.0). Write failures
// are sticky and make the connection close; they never reach the handler as errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/header_map.h"

namespace http {

struct Request;

class ResponseWriter {
 public:
  static constexpr size_t kBodyBufferSize = 2048;

  ResponseWriter(int fd, const Request& request, std::string& header_scratch,
                 std::string& body_buffer);
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  HeaderMap& headers() { return headers_; }

  // Sets the status once; a second call is logged as superfluous and ignored.
  void write_header(int status);

  // Appends body bytes (an implicit 200 when no status was set). HEAD answers drop them.
  void write(std::string_view bytes);

  // Sends `length` bytes of an open file from `offset` as (part of) the body, without copying.
  // The caller sets "Content-Length" first. Returns false when the file ended early or the
  // peer is gone; the connection is then closed, never padded.
  bool send_file(int file_fd, std::uint64_t offset, std::uint64_t length);

  int status() const { return status_; }
  bool committed() const { return committed_; }
  bool failed() const { return failed_; }

  // Server side: completes the answer after the handler returns. Returns whether the
  // connection may carry another request.
  bool finish();
  // Server side: the answer must end the connection (set by framing decisions on the request).
  void force_close() { close_ = true; }

 private:
  void commit(bool complete);
  void flush_body();
  bool send(std::string_view a, std::string_view b, bool more);
  void write_chunk(std::string_view data);

  int fd_;
  const Request& request_;
  std::string& head_;  // serialised status line and headers
  std::string& body_;  // body bytes not yet sent
  HeaderMap headers_;
  int status_ = 0;
  bool is_head_;
  bool committed_ = false;
  bool chunked_ = false;
  bool body_allowed_ = true;
  bool close_ = false;
  bool failed_ = false;
  bool has_length_ = false;
  std::uint64_t declared_length_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace http
