// The chunked-body state machine: one byte class per state, no look-back.
#include "http/chunked.h"

#include "http/ascii.h"

namespace http {

namespace {

bool is_ctl(char c) {
  return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
}

}  // namespace

// All progress lives in `d`, so a body may be split between calls at any byte. Body bytes are
// counted and stepped over, not copied. `used` is set on need_more, where it equals the whole of
// `data`, and on done, but not on error.
ChunkedStatus decode_chunked(ChunkedDecoder& d, std::string_view data, size_t& used) {
  using S = ChunkedDecoder::State;
  size_t i = 0;
  while (i < data.size()) {
    char c = data[i];
    switch (d.state) {
      case S::size: {
        int v = hex_digit(c);
        if (v >= 0) {
          // Leading zeros add nothing; a size past 64 bits is refused, not wrapped.
          if (d.chunk_left > UINT64_MAX / 16) return ChunkedStatus::error;
          // "1a" gives 1, then 1 * 16 + 10 = 26. The sum starts from zero for each later chunk
          // because the data state counts `chunk_left` down to zero.
          d.chunk_left = d.chunk_left * 16 + std::uint64_t(v);
          d.size_seen = true;
          ++i;
          break;
        }
        if (!d.size_seen) return ChunkedStatus::error;
        if (c == '\r')
          d.state = S::size_lf;
        else if (c == ';')
          d.state = S::extension;
        else if (c == ' ' || c == '\t')
          d.state = S::size_ws;
        else
          return ChunkedStatus::error;
        ++i;
        break;
      }
      // No digit is accepted after the whitespace, so "1 0" is an error and not a size of 16.
      case S::size_ws:
        if (c == ';')
          d.state = S::extension;
        else if (c == '\r')
          d.state = S::size_lf;
        else if (c != ' ' && c != '\t')
          return ChunkedStatus::error;
        ++i;
        break;
      case S::extension:
        if (c == '\r')
          d.state = S::size_lf;
        else if (is_ctl(c))
          return ChunkedStatus::error;
        ++i;
        break;
      case S::size_lf:
        if (c != '\n') return ChunkedStatus::error;
        ++i;
        // A size of zero, however many zeros spell it, is the last chunk, so the data state is
        // entered only with bytes to take.
        d.state = d.chunk_left == 0 ? S::trailer : S::data;
        d.size_seen = false;
        d.trailer_empty = true;
        break;
      case S::data: {
        size_t take = data.size() - i;
        if (take > d.chunk_left) take = size_t(d.chunk_left);
        d.chunk_left -= take;
        d.body_bytes += take;
        i += take;
        if (d.chunk_left == 0) d.state = S::data_cr;
        break;
      }
      case S::data_cr:
        if (c != '\r') return ChunkedStatus::error;
        ++i;
        d.state = S::data_lf;
        break;
      case S::data_lf:
        if (c != '\n') return ChunkedStatus::error;
        ++i;
        d.state = S::size;
        break;
      case S::trailer:
        if (c == '\r') {
          // A CR on an empty line ends the body; after other bytes it only ends that trailer line.
          // Trailer content is checked for control characters and then dropped.
          d.state = d.trailer_empty ? S::last_lf : S::trailer_lf;
        } else if (is_ctl(c)) {
          return ChunkedStatus::error;
        } else {
          d.trailer_empty = false;
        }
        ++i;
        break;
      case S::trailer_lf:
        if (c != '\n') return ChunkedStatus::error;
        ++i;
        d.state = S::trailer;
        d.trailer_empty = true;
        break;
      case S::last_lf:
        if (c != '\n') return ChunkedStatus::error;
        // Counts the final LF; bytes after it are left unread for the caller.
        used = i + 1;
        return ChunkedStatus::done;
    }
  }
  used = i;
  return ChunkedStatus::need_more;
}

}  // namespace http
