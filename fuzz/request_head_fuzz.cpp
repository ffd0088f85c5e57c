// Fuzz target: the request head as a byte stream. The head found must not depend on how the
// bytes were split across reads, and whatever the parser accepts must hold only what its
// grammar allows, since the router and handlers trust those views.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "http/request.h"
#include "http/request_checks.h"
#include "http/request_parser.h"

namespace {

// Searches one byte stream for the end of a request head in several ways, demands the same answer
// from each, then parses the head that was found. The first two input bytes choose where the
// stream is cut; the rest is the stream itself. An accepted head passes through the checks of its
// grammar, then its target, then its body framing, and the later ones lean on what the earlier
// ones proved. The parsed fields are views into the head's copy, so that copy has to outlive them.
constexpr size_t npos = std::string_view::npos;
// Every pass copies the bytes still pending, so the cost grows with the square of the length:
// about 2 MB copied for a stream of 2048 bytes.
constexpr size_t kByteByByteLimit = 2048;

struct FoundHead {
  size_t skipped = 0;  // empty lines dropped before it
  // Counted from after the skipped bytes; npos means no end was found.
  size_t length = npos;
};

// The whole stream at once.
FoundHead find_at_once(std::string_view stream) {
  FoundHead f;
  f.skipped = http::leading_empty_lines(stream);
  f.length = http::find_head_end(stream.substr(f.skipped), 0);
  return f;
}

// The stream arriving in pieces that end at `cuts`, searched as a connection does: leading
// empty lines dropped on every pass, the search resumed where the last one stopped.
FoundHead find_in_pieces(std::string_view stream, const std::vector<size_t>& cuts) {
  FoundHead f;
  std::string pending;
  size_t searched = 0;
  size_t arrived = 0;
  for (size_t cut : cuts) {
    // The cuts must ascend and stay within the stream, or the subtraction wraps. Equal cuts are
    // fine and add an empty piece.
    pending.append(stream.substr(arrived, cut - arrived));
    arrived = cut;
    size_t empty = http::leading_empty_lines(pending);
    pending.erase(0, empty);
    f.skipped += empty;
    // A std::string keeps a terminator and perhaps spare room after its bytes, which would hide a
    // short overread; the exact copy does not.
    fuzz::ExactCopy exact(pending);
    size_t end = http::find_head_end(exact.view(), searched);
    if (end != npos) {
      f.length = end;
      return f;
    }
    // The end of a head can straddle two pieces, as when one stops after "\r\n\r" and the next
    // brings "\n", so a search resumed here has to take earlier bytes into account.
    searched = pending.size();
  }
  return f;
}

void expect_same_head(const FoundHead& a, const FoundHead& b) {
  fuzz::expect(a.length == b.length, "head length depends on the cut");
  // The lengths are equal by now, so testing one is enough; without a head the skipped counts are
  // not compared.
  if (a.length != npos) fuzz::expect(a.skipped == b.skipped, "skipped bytes depend on the cut");
}

bool is_token_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

bool is_control_or_space(char c) {
  // The cast matters where char is signed: byte 0x80 would be -128 and count as a control byte,
  // though the check means to let it through.
  auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

void check_accepted_head(std::string_view head, const http::RequestHead& h,
                         std::span<const http::RequestHeader> headers) {
  fuzz::expect(fuzz::within(h.method, head) && is_token(h.method), "method is a token");
  fuzz::expect(fuzz::within(h.target, head) && !h.target.empty(), "target inside the head");
  fuzz::expect(std::none_of(h.target.begin(), h.target.end(), is_control_or_space),
               "target holds no space or control byte");
  fuzz::expect(h.version_major >= 0 && h.version_minor >= 0, "version numbers not negative");
  // A field line ends in a newline, and so does the request line: a head with one field and its
  // closing empty line has three newlines.
  fuzz::expect(h.header_count <= size_t(std::count(head.begin(), head.end(), '\n')),
               "no more fields than lines");
  for (const http::RequestHeader& field : headers) {
    fuzz::expect(fuzz::within(field.name, head) && is_token(field.name), "name is a token");
    fuzz::expect(fuzz::within(field.value, head), "value inside the head");
    for (char c : field.value)
      fuzz::expect(c != '\r' && c != '\n' && c != '\0', "no CR, LF or NUL in a value");
    // An empty value has no front or back to look at.
    if (!field.value.empty()) {
      fuzz::expect(field.value.front() != ' ' && field.value.front() != '\t', "value trimmed");
      fuzz::expect(field.value.back() != ' ' && field.value.back() != '\t', "value trimmed");
    }
  }
}

// Parses as a connection does: a small field array, doubled while it is too small.
http::HeadStatus parse_growing(std::string_view head, std::vector<http::RequestHeader>& fields,
                               http::RequestHead& out) {
  fields.assign(4, {});
  for (;;) {
    http::HeadStatus st = http::parse_request_head(head, fields, out);
    if (st != http::HeadStatus::too_many_headers) return st;
    // This bounds the loop if the parser keeps asking for room. For a head of 18 bytes the array
    // may grow through 4, 8 and 16 to 32, but a demand for more than 32 stops the run.
    fuzz::expect(fields.size() <= head.size(), "field array outgrew the head");
    fields.resize(fields.size() * 2);
  }
}

void check_target(const http::RequestHead& h) {
  std::string_view path, query;
  bool has_query = false;
  if (!http::split_target(h.method, h.target, path, query, has_query)) return;
  fuzz::expect(fuzz::within(path, h.target) && fuzz::within(query, h.target),
               "path and query inside the target");
  if (!has_query) fuzz::expect(query.empty(), "no query without '?'");
  fuzz::expect(path.find('?') == npos, "path stops at '?'");
  // Reading front() is allowed because check_accepted_head has already shown that the target is
  // not empty.
  if (h.target.front() == '/') fuzz::expect(path.data() == h.target.data(), "origin-form path");

  fuzz::ExactCopy exact(path);
  std::string decoded;
  size_t escapes = size_t(std::count(path.begin(), path.end(), '%'));
  if (http::decode_path(exact.view(), decoded)) {
    // "/a%20b" has 6 bytes and one escape, so it must decode to 4. Success implies that every '%'
    // began a full escape, which is why counting them suffices.
    fuzz::expect(decoded.size() == path.size() - 2 * escapes, "each escape is three bytes");
    if (escapes == 0) fuzz::expect(decoded == path, "nothing to decode");
  } else {
    fuzz::expect(escapes > 0, "only an escape can be malformed");
  }
}

// Counts repeats, which looking up a single field by name would not reveal.
size_t count_fields(std::span<const http::RequestHeader> fields, std::string_view name) {
  return size_t(std::count_if(fields.begin(), fields.end(), [&](const http::RequestHeader& f) {
    return http::iequals(f.name, name);
  }));
}

void check_framing(const http::RequestHead& h, std::span<const http::RequestHeader> fields) {
  http::Request r;
  r.method_name = h.method;
  r.method = http::method_of(h.method);
  r.target = h.target;
  r.version_minor = h.version_minor;
  r.headers = fields;
  r.fields = http::KnownFields(fields);
  (void)http::check_host(r, false);
  http::RequestBody f = http::request_body(r);
  size_t encodings = count_fields(fields, "Transfer-Encoding");
  size_t lengths = count_fields(fields, "Content-Length");
  // Refusing the request is an acceptable outcome whatever the fields are; only accepted framing
  // is judged below.
  if (f.error) return;
  if (encodings > 0) {
    // One coding, chunked, alone, on HTTP/1.1: anything else leaves the end in doubt.
    fuzz::expect(f.kind == http::BodyKind::chunked, "a coding means chunked or an error");
    fuzz::expect(encodings == 1 && lengths == 0 && h.version_minor != 0, "chunked unambiguous");
    fuzz::expect(http::iequals(*r.header("Transfer-Encoding"), "chunked"), "only chunked");
  } else if (f.kind == http::BodyKind::length) {
    // A declared length of zero must not come back as a length body; unless refused, it has to be
    // reported as no body.
    fuzz::expect(f.length > 0 && lengths > 0, "a length body has a length");
  } else {
    fuzz::expect(f.kind == http::BodyKind::none, "no coding, no chunks");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::uint16_t cut_choice = in.take_u16();
  fuzz::ExactCopy stream(in.rest());
  std::string_view bytes = stream.view();

  FoundHead whole = find_at_once(bytes);
  // Adding 1 makes both ends possible cuts and avoids dividing by zero on an empty stream. With 7
  // bytes, a choice of 15 gives 7, so the second piece is empty.
  size_t cut = cut_choice % (bytes.size() + 1);
  expect_same_head(whole, find_in_pieces(bytes, {cut, bytes.size()}));
  if (bytes.size() <= kByteByByteLimit) {
    std::vector<size_t> every_byte(bytes.size());
    // Each cut is the end of a piece, hence i + 1; the last one equals the stream's size.
    for (size_t i = 0; i < bytes.size(); ++i) every_byte[i] = i + 1;
    expect_same_head(whole, find_in_pieces(bytes, every_byte));
  }
  if (whole.length == npos) return 0;

  fuzz::ExactCopy head(bytes.substr(whole.skipped, whole.length));
  std::vector<http::RequestHeader> fields;
  http::RequestHead parsed;
  http::HeadStatus st = parse_growing(head.view(), fields, parsed);

  // The answer must not depend on the size of the field array the caller offered.
  std::vector<http::RequestHeader> roomy(size_t(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  http::RequestHead again;
  fuzz::expect(http::parse_request_head(head.view(), roomy, again) == st,
               "status depends on the field array");
  if (st != http::HeadStatus::ok) return 0;
  fuzz::expect(again.header_count == parsed.header_count, "count depends on the field array");

  // The array usually has more entries than the head has fields, since it starts at 4 and doubles;
  // only the first header_count belong to this head. The span points into the vector, which must
  // not be resized from here on.
  std::span<const http::RequestHeader> accepted(fields.data(), parsed.header_count);
  check_accepted_head(head.view(), parsed, accepted);
  check_target(parsed);
  check_framing(parsed, accepted);
  return 0;
}
