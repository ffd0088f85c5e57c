// The chunked body decoder: each body fed whole, byte by byte and split at every point must
// end at the same byte, and every malformed form must be refused however it arrives, since a
// decoder whose idea of the body's end moves with packet boundaries lets requests be smuggled.
#include "http/chunked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>
#include "support/test_support.h"

namespace {

using testing_support::printable;

using http::ChunkedStatus;
using namespace std::string_view_literals;

struct Outcome {
  ChunkedStatus status = ChunkedStatus::need_more;
  size_t consumed = 0;  // bytes of the input that belonged to the body
  std::uint64_t body_bytes = 0;
};

// Feeds `wire` in pieces that end at `cuts` (the last cut being wire.size()), handing the
// decoder only what it has not used yet, as a connection does.
Outcome decode_in_pieces(std::string_view wire, const std::vector<size_t>& cuts) {
  http::ChunkedDecoder d;
  Outcome o;
  size_t from = 0;
  for (size_t cut : cuts) {
    // An exact heap copy, so that reading past the piece is caught under ASan.
    std::string piece(wire.substr(from, cut - from));
    size_t used = 0;
    o.status = http::decode_chunked(d, piece, used);
    o.body_bytes = d.body_bytes;
    if (o.status == ChunkedStatus::error) return o;
    EXPECT_LE(used, piece.size());
    o.consumed += used;
    if (o.status == ChunkedStatus::done) return o;
    EXPECT_EQ(used, piece.size()) << "need_more must take everything it was given";
    from = cut;
  }
  return o;
}

Outcome decode_whole(std::string_view wire) {
  return decode_in_pieces(wire, {wire.size()});
}

Outcome decode_byte_by_byte(std::string_view wire) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i <= wire.size(); ++i) cuts.push_back(i);
  return decode_in_pieces(wire, cuts);
}

struct ValidCase {
  std::string_view wire;
  std::uint64_t body_bytes;
};

const ValidCase kValid[] = {
    {"0\r\n\r\n", 0},
    {"5\r\nhello\r\n0\r\n\r\n", 5},
    {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 11},
    {"a\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n", 20},
    {"1f\r\n0123456789012345678901234567890\r\n0\r\n\r\n", 31},
    {"0005\r\nhello\r\n000\r\n\r\n", 5},
    {"000000000000000a\r\n0123456789\r\n0\r\n\r\n", 10},
    // leading zeros, however many, add nothing
    {"00000000000000001\r\nx\r\n0\r\n\r\n", 1},
    {"0000000000000000000000000000000000000005\r\nhello\r\n0000000000000000000000000\r\n\r\n", 5},
    // data may hold anything, CRLF and a request line included
    {"12\r\nGET / HTTP/1.1\r\n\r\n\r\n0\r\n\r\n", 18},
    {"3\r\n\0\r\n\r\n0\r\n\r\n"sv, 3},
    // extensions, with the optional white space before them
    {"5;name=value\r\nhello\r\n0;last\r\n\r\n", 5},
    {"5 ;a=\"b c\"\r\nhello\r\n0\r\n\r\n", 5},
    {"5\t;a\r\nhello\r\n0\r\n\r\n", 5},
    {"5 \t;a=b\r\nhello\r\n0\r\n\r\n", 5},
    {"5;a\tb\r\nhello\r\n0\r\n\r\n", 5},
    {"5 \r\nhello\r\n0\r\n\r\n", 5},
    // trailer fields
    {"0\r\nExpires: never\r\n\r\n", 0},
    {"5\r\nhello\r\n0\r\nA: 1\r\nB: \t2\r\n\r\n", 5},
};

TEST(DecodeChunked, ValidBodiesEndAtTheSameByteHoweverTheyArrive) {
  for (const ValidCase& c : kValid) {
    SCOPED_TRACE(printable(c.wire));
    // The next request follows at once; it must be left alone.
    std::string with_next = std::string(c.wire) + "GET /next HTTP/1.1\r\n\r\n";
    for (const Outcome& o : {decode_whole(with_next), decode_byte_by_byte(with_next)}) {
      EXPECT_EQ(o.status, ChunkedStatus::done);
      EXPECT_EQ(o.consumed, c.wire.size());
      EXPECT_EQ(o.body_bytes, c.body_bytes);
    }
    for (size_t cut = 1; cut < with_next.size(); ++cut) {
      Outcome o = decode_in_pieces(with_next, {cut, with_next.size()});
      EXPECT_EQ(o.status, ChunkedStatus::done) << "cut " << cut;
      EXPECT_EQ(o.consumed, c.wire.size()) << "cut " << cut;
    }
  }
}

TEST(DecodeChunked, IncompleteBodiesAskForMore) {
  for (const ValidCase& c : kValid) {
    for (size_t cut = 0; cut < c.wire.size(); ++cut) {
      Outcome o = decode_whole(c.wire.substr(0, cut));
      EXPECT_EQ(o.status, ChunkedStatus::need_more) << printable(c.wire) << " cut " << cut;
    }
  }
}

// Sixteen hex digits fill 64 bits exactly, behind any number of zeros; the count must not wrap.
TEST(DecodeChunked, LargestChunkSizeCountsWithoutOverflow) {
  for (std::string_view size : {"FFFFFFFFFFFFFFFF"sv, "00000000000000000000FFFFFFFFFFFFFFFF"sv}) {
    SCOPED_TRACE(size);
    http::ChunkedDecoder d;
    size_t used = 0;
    const std::string wire = std::string(size) + "\r\nabc";
    EXPECT_EQ(http::decode_chunked(d, wire, used), ChunkedStatus::need_more);
    EXPECT_EQ(used, wire.size());
    EXPECT_EQ(d.body_bytes, 3u);
    EXPECT_EQ(d.chunk_left, UINT64_MAX - 3);
  }
}

const std::string_view kMalformed[] = {
    // chunk sizes
    "0x5\r\nhello\r\n0\r\n\r\n",
    "x\r\n",
    "_\r\n",
    "\r\n",
    ";ext\r\n",
    " 5\r\nhello\r\n0\r\n\r\n",
    "-5\r\n",
    "+5\r\nhello\r\n0\r\n\r\n",
    "5 5\r\nhello\r\n0\r\n\r\n",
    "5g\r\n",
    "10000000000000000\r\n",
    "0000000000000000000010000000000000000\r\n",
    "00000000000000000000fffffffffffffffff\r\n",
    // the line after a size: bare LF or bare CR
    "5\nhello\r\n0\r\n\r\n",
    "5\rhello\r\n0\r\n\r\n",
    "0\n\r\n",
    // extensions holding a bare CR, a bare LF or another control byte
    "5;a\nhello\r\n0\r\n\r\n",
    "5;a\rb\r\nhello\r\n0\r\n\r\n",
    "5;a\0b\r\nhello\r\n0\r\n\r\n"sv,
    "5;a\x7f\r\nhello\r\n0\r\n\r\n",
    // the CRLF after the data: missing, short, or a bare LF
    "5\r\nhelloX\r\n0\r\n\r\n",
    "5\r\nhello0\r\n\r\n",
    "5\r\nhello\n0\r\n\r\n",
    "5\r\nhello\r0\r\n\r\n",
    "5\r\nhello world\r\n0\r\n\r\n",
    // trailers: a bare LF, a bare CR, a control byte, a blank line of a bare CR
    "0\r\nA: 1\nB: 2\r\n\r\n",
    "0\r\nA: 1\rB: 2\r\n\r\n",
    "0\r\nA: \x01\r\n\r\n",
    "0\r\nA: 1\r\n\n",
    "0\r\nA: 1\r\n\r\r\n",
    "0\r\n\r\r\n",
    "0\r\n\n",
};

TEST(DecodeChunked, MalformedFormsAreRefusedHoweverTheyArrive) {
  for (std::string_view wire : kMalformed) {
    SCOPED_TRACE(printable(wire));
    EXPECT_EQ(decode_whole(wire).status, ChunkedStatus::error);
    EXPECT_EQ(decode_byte_by_byte(wire).status, ChunkedStatus::error);
    for (size_t cut = 1; cut < wire.size(); ++cut)
      EXPECT_EQ(decode_in_pieces(wire, {cut, wire.size()}).status, ChunkedStatus::error)
          << "cut " << cut;
  }
}

}  // namespace
