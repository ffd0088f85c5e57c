// Fuzz target: the Range and conditional fields with the file responder's decisions, on a
// fixed file size and modification time. Whatever the fields say, the bytes promised must lie
// inside the file and the declared multipart length must be the length actually framed.
#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "files/multipart.h"
#include "files/preconditions.h"
#include "files/range.h"
#include "fuzz_support.h"
#include "http/date.h"

namespace {

// Turns one fuzzer input into a request for a file and follows the decisions in order:
// preconditions, If-Range, range parsing, multipart framing. The first byte picks the method and
// whether the file has a time, the next bytes pick its size, and the remaining text becomes the
// fields. A stage runs only if the one before lets the request go on, and its result is held
// against properties worked out here from the same input.
constexpr std::time_t kFileTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr std::uint64_t kMaxSize = std::uint64_t(INT64_MAX);
constexpr std::array<std::string_view, 4> kMethods = {"GET", "HEAD", "POST", "PUT"};

// The fields, one per line of the input; an empty line leaves that field out.
struct Fields {
  std::optional<std::string_view> range, if_range, if_match, if_unmodified_since, if_none_match,
      if_modified_since;
};

Fields split_fields(std::string_view text) {
  Fields f;
  // The order of the slots is the input format: the text "\n\n*" leaves out Range and If-Range and
  // sets If-Match to "*". Reordering them changes what saved inputs mean. Text after a sixth
  // newline is ignored.
  std::optional<std::string_view>* slots[] = {&f.range,         &f.if_range,
                                              &f.if_match,      &f.if_unmodified_since,
                                              &f.if_none_match, &f.if_modified_since};
  for (auto* slot : slots) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty()) *slot = line;
    // The last line has no newline, so this must stop before the prefix is removed: npos + 1 wraps
    // to 0, and the same line would then fill the later slots too.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return f;
}

std::uint64_t file_size(fuzz::Input& in) {
  switch (in.take_u8() % 4) {
    case 0:
      return 0;
    case 1:
      return in.take_u8();
    case 2:
      return in.take_u16();
    default: {
      std::uint64_t n = 0;
      for (int i = 0; i < 4; ++i) n = n << 16 | in.take_u16();
      // Four 16-bit pieces fill 64 bits; the mask clears the top one, so a size never exceeds the
      // largest signed 64-bit value.
      return n & kMaxSize;
    }
  }
}

bool is_get_or_head(std::string_view m) {
  return m == "GET" || m == "HEAD";
}

void check_preconditions(std::string_view method, const Fields& f,
                         std::optional<std::time_t> modified, files::Precondition p) {
  if (p == files::Precondition::not_modified)
    fuzz::expect(is_get_or_head(method), "304 only for GET and HEAD");
  if (!f.if_match && !f.if_unmodified_since && !f.if_none_match && !f.if_modified_since)
    fuzz::expect(p == files::Precondition::proceed, "no condition, no verdict");
  // The evaluation is handed a time but no entity tag, so a list of tags has nothing to match and
  // must fail for every method.
  if (f.if_match && *f.if_match != "*")
    fuzz::expect(p == files::Precondition::failed, "no entity tag can match");
  if (!modified && !f.if_match && !f.if_none_match)
    fuzz::expect(p == files::Precondition::proceed, "a date needs a time to compare with");
}

void check_ranges(const files::RangeSet& set, std::uint64_t size) {
  if (set.status != files::RangeStatus::ok) {
    fuzz::expect(set.ranges.empty(), "only a satisfiable set has ranges");
    return;
  }
  fuzz::expect(!set.ranges.empty(), "a satisfiable set has a range");
  // Ranges may overlap, so their sum can pass 64 bits: three ranges of 2^63 - 1 bytes already do.
  unsigned __int128 total = 0;
  for (const files::ByteRange& r : set.ranges) {
    fuzz::expect(r.length > 0, "no empty range");
    // Subtracting avoids a wrapping start + length, and testing start first keeps the subtraction
    // from going below zero. With size 10 and start 7, at most 3 bytes are allowed.
    fuzz::expect(r.start < size && r.length <= size - r.start, "range inside the file");
    total += r.length;
  }
  fuzz::expect(files::exceeds_size(set.ranges, size) == (total > size), "exceeds_size sums");
}

// The summary a single-range answer is planned from must tell what the full list tells.
void check_summary(std::string_view value, const files::RangeSet& set, std::uint64_t size) {
  files::RangeSummary summary = files::summarise_range(value, size);
  fuzz::expect(summary.status == set.status, "summary status");
  fuzz::expect(summary.count == set.ranges.size(), "summary count");
  fuzz::expect(set.ranges.empty() || summary.first == set.ranges[0], "summary first range");
  fuzz::expect(summary.exceeds_size == files::exceeds_size(set.ranges, size), "summary sum");
}

void check_multipart(const files::RangeSet& set, std::uint64_t size) {
  const std::string boundary(files::kBoundaryLength, 'b');
  files::ByteRangesBody body = files::frame_byte_ranges(boundary, set.ranges, size, "text/plain");
  fuzz::expect(body.part_heads.size() == set.ranges.size(), "one head per range");
  std::uint64_t framed = body.tail.size();
  for (size_t i = 0; i < set.ranges.size(); ++i) {
    const files::ByteRange& r = set.ranges[i];
    // The last position is inclusive: start 5 and length 3 in a file of 10 give "bytes 5-7/10".
    // The - 1 relies on check_ranges having ruled out empty ranges.
    std::string range_field = "Content-Range: bytes " + std::to_string(r.start) + "-" +
                              std::to_string(r.start + r.length - 1) + "/" + std::to_string(size);
    fuzz::expect(body.part_heads[i].find(range_field) != std::string::npos, "part range");
    // Each part counts its head, its file bytes and two framing bytes; the tail was counted once
    // above.
    framed += body.part_heads[i].size() + r.length + 2;
  }
  fuzz::expect(body.length == framed, "declared length is the framed length");
}

void check_date_round_trip(std::optional<std::string_view> text) {
  if (!text) return;
  std::optional<std::time_t> t = http::parse_http_date(*text);
  if (!t) return;
  char out[http::kHttpDateLength];
  std::string_view formatted = http::format_http_date(*t, out);
  // Times are compared, not texts, so a date spelled differently from the formatter's output still
  // passes.
  fuzz::expect(http::parse_http_date(formatted) == t, "a parsed date formats back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size_bytes) {
  fuzz::Input in(data, size_bytes);
  std::uint8_t choice = in.take_u8();
  std::string_view method = kMethods[choice % kMethods.size()];
  std::optional<std::time_t> modified;
  // With four methods, the low two bits pick the method and the third bit drops the time,
  // independently. A choice of 5 gives HEAD and no time.
  if (!(choice & 4)) modified = kFileTime;
  std::uint64_t size = file_size(in);
  fuzz::ExactCopy text(in.rest());
  // The fields are views into text, which must therefore live until the last check.
  Fields f = split_fields(text.view());

  files::Conditionals c{f.if_match, f.if_unmodified_since, f.if_none_match, f.if_modified_since};
  files::Precondition p = files::evaluate_preconditions(http::method_of(method), c, modified);
  check_preconditions(method, f, modified, p);
  check_date_round_trip(f.if_modified_since);
  if (p != files::Precondition::proceed || !f.range) return 0;

  bool honoured = files::if_range_allows(http::method_of(method), f.if_range, modified);
  if (!f.if_range || !is_get_or_head(method))
    fuzz::expect(honoured, "If-Range only consulted when present, for GET and HEAD");
  if (!honoured) return 0;

  files::RangeSet set = files::parse_range(*f.range, size);
  check_ranges(set, size);
  check_summary(*f.range, set, size);
  // Only sets whose total fits the file are framed, which also keeps the 64-bit sum in
  // check_multipart from wrapping on the range lengths.
  if (set.status == files::RangeStatus::ok && set.ranges.size() > 1 &&
      !files::exceeds_size(set.ranges, size))
    check_multipart(set, size);
  return 0;
}
