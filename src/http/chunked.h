// Decoder for a chunked request body (RFC 9112 section 7.1), used to read past bodies that
// handlers leave unread. Strict: any deviation is an error, since a lenient chunk parser is
// where request smuggling lives.
#pragma once

#include <cstdint>
#include <string_view>

namespace http {

enum class ChunkedStatus { need_more, done, error };

struct ChunkedDecoder {
  enum class State {
    size,
    size_ws,
    extension,
    size_lf,
    data,
    data_cr,
    data_lf,
    trailer,
    trailer_lf,
    last_lf
  };
  State state = State::size;
  std::uint64_t chunk_left = 0;
  bool size_seen = false;  // a digit of the chunk's size
  bool trailer_empty = true;
  std::uint64_t body_bytes = 0;  // decoded data seen so far
};

// Consumes from data; `used` is how many bytes belong to the body. On `done` the rest of data
// is the next request.
[[nodiscard]] ChunkedStatus decode_chunked(ChunkedDecoder& d, std::string_view data, size_t& used);

}  // namespace http
