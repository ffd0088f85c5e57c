// Framing of multipart/byteranges bodies and their random boundaries.
#include "files/multipart.h"

#include <algorithm>
#include <cstring>

#include "files/random_bytes.h"
#include "http/decimal.h"

namespace files {

using http::decimal_ending_at;

// Builds the text around the parts of a multipart/byteranges answer. A random boundary goes into
// frame_byte_ranges, which writes one head per range, using content_range for its position line,
// and adds up the body's length. The file's bytes are counted here but never read.
std::optional<std::string> random_boundary() {
  unsigned char bytes[kBoundaryLength / 2];
  if (!fill_random(bytes)) return std::nullopt;
  constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(kBoundaryLength);
  for (unsigned char b : bytes) {
    boundary += kHex[b >> 4];
    boundary += kHex[b & 0xf];
  }
  return boundary;
}

// The last position is inclusive, so a range must hold at least one byte: length 0 at start 0
// would wrap around. Start 0, length 500 of 1234 gives "bytes 0-499/1234".
std::string_view content_range(const ByteRange& range, std::uint64_t size,
                               std::span<char, kContentRangeLength> out) {
  // Three numbers of at most 20 digits and 8 bytes of text fit the span; written from its end.
  constexpr std::string_view kUnit = "bytes ";
  char* const end = out.data() + out.size();
  char* at = decimal_ending_at(end, size);
  *--at = '/';
  at = decimal_ending_at(at, range.start + range.length - 1);
  *--at = '-';
  at = decimal_ending_at(at, range.start);
  at -= kUnit.size();
  std::memcpy(at, kUnit.data(), kUnit.size());
  // The text sits at the end of `out`, not its front, and the view is valid only as long as that
  // buffer.
  return std::string_view(at, size_t(end - at));
}

ByteRangesBody frame_byte_ranges(std::string_view boundary, std::span<const ByteRange> ranges,
                                 std::uint64_t size, std::string_view part_type) {
  ByteRangesBody body;
  body.content_type.append("multipart/byteranges; boundary=").append(boundary);
  body.part_heads.reserve(ranges.size());
  for (const ByteRange& range : ranges) {
    std::string head;
    head.append("--").append(boundary).append("\r\n");
    char text[kContentRangeLength];
    head.append("Content-Range: ").append(content_range(range, size, text)).append("\r\n");
    head.append("Content-Type: ").append(part_type).append("\r\n\r\n");
    // Neither the heads nor the tail hold this CRLF, so whoever sends the body must write it after
    // each range or the length will be wrong.
    body.length += head.size() + range.length + 2;  // the CRLF after the part's bytes
    body.part_heads.push_back(std::move(head));
  }
  body.tail.append("--").append(boundary).append("--\r\n");
  body.length += body.tail.size();
  return body;
}

}  // namespace files
