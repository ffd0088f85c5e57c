// multipart/byteranges framing (RFC 9110 section 14.6) for several ranges of one file, with
// its length known before the first byte goes out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/range.h"

namespace files {

constexpr size_t kBoundaryLength = 60;

// 60 lower-case hex digits from 30 bytes of the system's randomness; nullopt when it has none
// to give.
[[nodiscard]] std::optional<std::string> random_boundary();

struct ByteRangesBody {
  std::string content_type;             // "multipart/byteranges; boundary=..."
  std::vector<std::string> part_heads;  // delimiter and part headers, one per range
  std::string tail;                     // the close delimiter
  std::uint64_t length = 0;             // the whole body, file bytes included
};

// Each part: "--B" CRLF, Content-Range, Content-Type, CRLF, the range's bytes, CRLF; then
// "--B--" CRLF.
ByteRangesBody frame_byte_ranges(std::string_view boundary, std::span<const ByteRange> ranges,
                                 std::uint64_t size, std::string_view part_type);

// "bytes first-last/size", the value of a part's or a 206 answer's Content-Range.
// Room for "bytes FIRST-LAST/SIZE" with 64-bit numbers.
constexpr size_t kContentRangeLength = 72;
std::string_view content_range(const ByteRange& range, std::uint64_t size,
                               std::span<char, kContentRangeLength> out);

}  // namespace files
