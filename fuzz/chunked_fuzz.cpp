// Fuzz target: the chunked body decoder. Fed in pieces it must reach the same verdict, at the
// same byte, as fed at once, since a decoder whose idea of the body's end moves with the
// packet boundaries is a smuggling vector. A second mode frames fuzzer-chosen chunks validly
// and requires the decoder to find exactly that body.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "http/chunked.h"

namespace {

struct Verdict {
  http::ChunkedStatus status = http::ChunkedStatus::need_more;
  size_t consumed = 0;  // through the last body byte, on done
  std::uint64_t body_bytes = 0;
};

// Feeds `body` to one decoder in pieces ending at `cuts`, handing back unused bytes the way a
// connection does (everything before `used` is dropped).
Verdict decode_in_pieces(std::string_view body, const std::vector<size_t>& cuts) {
  http::ChunkedDecoder d;
  Verdict v;
  std::string pending;
  size_t arrived = 0;
  for (size_t cut : cuts) {
    pending.append(body.substr(arrived, cut - arrived));
    arrived = cut;
    fuzz::ExactCopy exact(pending);
    size_t used = 0;
    v.status = http::decode_chunked(d, exact.view(), used);
    v.body_bytes = d.body_bytes;
    if (v.status == http::ChunkedStatus::error) return v;
    fuzz::expect(used <= pending.size(), "used no more than given");
    if (v.status == http::ChunkedStatus::done) {
      v.consumed += used;
      return v;
    }
    fuzz::expect(used == pending.size(), "need_more takes every byte given");
    v.consumed += used;
    pending.erase(0, used);
  }
  return v;
}

void expect_same(const Verdict& a, const Verdict& b) {
  fuzz::expect(a.status == b.status, "verdict depends on the cuts");
  if (a.status == http::ChunkedStatus::done) {
    fuzz::expect(a.consumed == b.consumed, "end of body depends on the cuts");
    fuzz::expect(a.body_bytes == b.body_bytes, "body length depends on the cuts");
  }
}

void check_arbitrary_bytes(fuzz::Input& in) {
  size_t cut = in.take_u16();
  std::string_view body = in.rest();
  cut %= body.size() + 1;
  Verdict once = decode_in_pieces(body, {body.size()});
  if (once.status == http::ChunkedStatus::done) {
    fuzz::expect(once.body_bytes < once.consumed, "framing bytes around the data");
    fuzz::expect(body.substr(0, once.consumed).ends_with("\n"), "the body ends with LF");
  }
  expect_same(once, decode_in_pieces(body, {cut, body.size()}));
  if (body.size() <= 1024) {
    std::vector<size_t> every_byte(body.size());
    for (size_t i = 0; i < body.size(); ++i) every_byte[i] = i + 1;
    expect_same(once, decode_in_pieces(body, every_byte));
  }
}

std::string hex(std::uint64_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n);
  return out;
}

// Chunks of fuzzer-chosen sizes and contents, some with leading zeros or extensions, then a
// trailer field.
void check_valid_framing(fuzz::Input& in) {
  std::string framed;
  std::uint64_t data_bytes = 0;
  int chunks = in.take_u8() % 8;
  for (int i = 0; i < chunks; ++i) {
    size_t length = 1 + in.take_u8() % 64;
    std::uint8_t style = in.take_u8();
    if (style & 4) framed += std::string(style >> 3, '0');  // leading zeros count for nothing
    framed += hex(length);
    if (style & 1) framed += ";name=value";
    if (style & 2) framed += " ;q=\"quoted\"";
    framed += "\r\n";
    std::string data(in.take_bytes(length));
    data.resize(length, 'x');
    framed += data;
    framed += "\r\n";
    data_bytes += length;
  }
  framed += "0\r\n";
  if (in.take_u8() & 1) framed += "Trailer-Field: yes\r\n";
  framed += "\r\n";
  const std::string next_request = "GET / HTTP/1.1\r\n";
  std::string stream = framed + next_request;

  Verdict v = decode_in_pieces(stream, {stream.size()});
  fuzz::expect(v.status == http::ChunkedStatus::done, "a valid body is accepted");
  fuzz::expect(v.consumed == framed.size(), "the body ends where its framing does");
  fuzz::expect(v.body_bytes == data_bytes, "every data byte counted");
  size_t cut = in.take_u16() % (stream.size() + 1);
  expect_same(v, decode_in_pieces(stream, {cut, stream.size()}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  if (in.take_u8() % 4 == 0) {
    check_valid_framing(in);
  } else {
    check_arbitrary_bytes(in);
  }
  return 0;
}
