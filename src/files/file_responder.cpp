// The file responder: the ".." guard, open, Last-Modified, preconditions, content type, ranges,
// and a zero-copy body. It owns the guard and the file answers' errors, not-found included.
#include "files/file_responder.h"

#include <algorithm>
#include <optional>
#include <string>

#include "files/content_types.h"
#include "files/file_path.h"
#include "files/multipart.h"
#include "files/opened_file.h"
#include "files/preconditions.h"
#include "files/range.h"
#include "http/date.h"
#include "http/decimal.h"
#include "http/error_responder.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/sniff.h"

namespace files {

using http::Field;
using http::HeaderMap;
using http::http_error;
using http::kSniffLength;
using http::Method;
using http::Request;
using http::ResponseWriter;
using http::sniff_content_type;

namespace {

// Validators and encodings describe the file; none of them may leak onto an error text.
[[gnu::cold]] void drop_file_headers(ResponseWriter& w) {
  HeaderMap& h = w.headers();
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"})
    h.del(name);
}

[[gnu::cold]] void answer_error(ResponseWriter& w, std::string_view message, int status) {
  drop_file_headers(w);
  http_error(w, message, status);
}

[[gnu::cold]] void answer_not_found(ResponseWriter& w) {
  drop_file_headers(w);
  http::not_found(w);
}

[[gnu::cold]] void answer_internal_error(ResponseWriter& w) {
  answer_error(w, "500 Internal Server Error", 500);
}

// A client must learn the size it may ask for (RFC 9110 section 15.5.17).
[[gnu::cold]] void answer_unsatisfiable(ResponseWriter& w, std::uint64_t size) {
  w.headers().set("Content-Range", "bytes */" + std::to_string(size));
  answer_error(w, "invalid range: failed to overlap", 416);
}

// The directory is the canonical name of its index page.
void redirect_to_directory(ResponseWriter& w, const Request& r) {
  std::string location = "./";
  if (r.has_query) location.append("?").append(r.query);
  w.headers().set("Location", location);
  w.write_header(301);
}

[[gnu::cold]] void answer_open_failure(ResponseWriter& w, const OpenedFile& file) {
  if (file.denied()) return answer_error(w, "403 Forbidden", 403);
  answer_internal_error(w);
}

// Answers 304 or 412 when a precondition decides the request; returns whether it did.
bool answer_preconditions(ResponseWriter& w, const Request& r,
                          std::optional<std::time_t> modified) {
  Conditionals c{
      .if_match = r.field(Field::if_match),
      .if_unmodified_since = r.field(Field::if_unmodified_since),
      .if_none_match = r.field(Field::if_none_match),
      .if_modified_since = r.field(Field::if_modified_since),
  };
  switch (evaluate_preconditions(r.method, c, modified)) {
    case Precondition::proceed:
      return false;
    case Precondition::not_modified: {
      // A 304 describes the cached copy, not a body of its own (RFC 9110 section 15.4.5).
      HeaderMap& h = w.headers();
      h.del("Content-Type");
      h.del("Content-Length");
      h.del("Content-Encoding");
      w.write_header(304);
      return true;
    }
    case Precondition::failed:
      w.write_header(412);
      return true;
  }
  return false;
}

// The last element's text from its last dot on; empty when it has no dot. One scan back from
// the end, to the last dot or the last separator, whichever comes first.
std::string_view extension_of(std::string_view path) {
  for (size_t i = path.size(); i-- > 0;) {
    if (path[i] == '.') return path.substr(i);
    if (path[i] == '/') break;
  }
  return {};
}

enum class Sniffed { ok, cannot_seek, failed };

// A sniff reads on to the end of a body that ends within this many bytes, so that one read
// serves both; the writer takes bodies this small into the answer with its head.
constexpr std::uint64_t kCopiedBodyLimit = ResponseWriter::kReadBehindHeadLimit;

// The first bytes of the file, read once when it must be sniffed: they also serve as the body
// of a small file, or of a small range near its start, without a second read.
struct FileHead {
  char bytes[kCopiedBodyLimit];
  size_t length = 0;
};

// Reads the first `want` bytes (fewer at the end of the file) and sniffs them. A read at an
// offset leaves the file position alone, so the body can still start at byte 0; a file that
// has no offset (a pipe, a terminal) cannot be read twice and refuses it.
Sniffed sniff_file(const OpenedFile& file, size_t want, FileHead& head, std::string_view& type) {
  want = std::clamp(want, kSniffLength, sizeof head.bytes);
  const FileRead read = file.read_all_at(std::span(head.bytes, want), 0);
  if (read.failure != FileRead::none)
    return read.failure == FileRead::cannot_seek ? Sniffed::cannot_seek : Sniffed::failed;
  head.length = read.bytes;
  type = sniff_content_type(std::string_view(head.bytes, std::min(head.length, kSniffLength)));
  return Sniffed::ok;
}

// Sets the file's Content-Type unless one is already set; returns false after answering an
// error. A sniff reads `read_ahead` bytes, so that it also reads a small body.
bool set_content_type(ResponseWriter& w, const OpenedFile& file, std::string_view path,
                      size_t read_ahead, FileHead& head) {
  HeaderMap& h = w.headers();
  if (h.has("Content-Type")) return true;
  if (std::optional<std::string_view> type = content_type_by_extension(extension_of(path))) {
    h.set("Content-Type", *type);
    return true;
  }
  std::string_view type;
  switch (sniff_file(file, read_ahead, head, type)) {
    case Sniffed::ok:
      h.set("Content-Type", type);
      return true;
    case Sniffed::cannot_seek:
      answer_error(w, "seeker can't seek", 500);
      return false;
    case Sniffed::failed:
      answer_internal_error(w);
      return false;
  }
  return false;
}

bool is_head(const Request& r) {
  return r.method == Method::head;
}

void start_body(ResponseWriter& w, int status, std::uint64_t length) {
  HeaderMap& h = w.headers();
  h.set("Accept-Ranges", "bytes");
  char digits[http::kMaxDecimalDigits];
  h.set("Content-Length", http::decimal(digits, length));
  w.write_header(status);
}

// One range, or the whole file as the range 0..size.
void send_range(ResponseWriter& w, const Request& r, const OpenedFile& file, int status,
                ByteRange range, const FileHead& head) {
  start_body(w, status, range.length);
  if (is_head(r) || range.length == 0) return;
  if (range.start + range.length <= head.length) {
    w.write(std::string_view(head.bytes + range.start, size_t(range.length)));
    return;
  }
  // A file that shrank sends what it has; the writer closes short of the declared length.
  w.send_file(file.handle(), range.start, range.length);
}

void send_byte_ranges(ResponseWriter& w, const Request& r, const OpenedFile& file,
                      std::span<const ByteRange> ranges, std::uint64_t size) {
  std::optional<std::string> boundary = random_boundary();
  if (!boundary) return answer_internal_error(w);
  std::string part_type(w.headers().get("Content-Type").value_or(""));
  ByteRangesBody body = frame_byte_ranges(*boundary, ranges, size, part_type);
  w.headers().set("Content-Type", body.content_type);
  start_body(w, 206, body.length);
  if (is_head(r)) return;
  for (size_t i = 0; i < ranges.size(); ++i) {
    w.write(body.part_heads[i]);
    // A short file would leave the declared length unmet; the writer closes instead.
    if (!w.send_file(file.handle(), ranges[i].start, ranges[i].length)) return;
    w.write("\r\n");
  }
  w.write(body.tail);
}

// What the Range field asks of the file. Several ranges are parsed again when they are sent:
// they are rare, and the plan of every other answer stays small.
struct RangePlan {
  enum Kind { whole, one, several, malformed, unsatisfiable } kind;
  ByteRange piece;  // for `whole` and `one`
};

RangePlan plan_ranges(std::optional<std::string_view> field, std::uint64_t size) {
  const ByteRange whole{0, size};
  if (!field) return {RangePlan::whole, whole};
  const RangeSummary ranges = summarise_range(*field, size);
  switch (ranges.status) {
    case RangeStatus::malformed:
      return {RangePlan::malformed, {}};
    case RangeStatus::no_overlap:
      // An empty file has no byte to refuse; it is sent whole.
      if (size == 0) return {RangePlan::whole, whole};
      return {RangePlan::unsatisfiable, {}};
    case RangeStatus::ok:
      break;
  }
  // Overlapping pieces that add up past the file would cost more than the file itself.
  if (ranges.exceeds_size) return {RangePlan::whole, whole};
  if (ranges.count == 1) return {RangePlan::one, ranges.first};
  return {RangePlan::several, {}};
}

// How far a sniff reads: to the end of the body as well when the body is copied from the
// file's first bytes, so one read serves both.
size_t read_ahead(const Request& r, const RangePlan& plan) {
  if (is_head(r) || (plan.kind != RangePlan::whole && plan.kind != RangePlan::one)) return 0;
  std::uint64_t end = plan.piece.start + plan.piece.length;
  return end <= kCopiedBodyLimit ? size_t(end) : 0;
}

// The one ".." guard: a URL path with a ".." element never reaches the file system.
bool refuse_dot_dot(ResponseWriter& w, const Request& r) {
  if (!has_dot_dot_element(r.path)) return false;
  answer_error(w, "invalid URL path", 400);
  return true;
}

bool redirect_index_page(ResponseWriter& w, const Request& r) {
  if (!r.path.ends_with("/index.html")) return false;
  redirect_to_directory(w, r);
  return true;
}

// Everything after the URL path's own answers.
void serve_checked_file(ResponseWriter& w, const Request& r, std::string_view path,
                        const OpenedFile& file) {
  // A directory counts as missing: no listing is ever produced.
  if (file.missing()) return answer_not_found(w);
  if (file.failed()) return answer_open_failure(w, file);

  std::optional<std::time_t> modified = file.modified();
  if (modified) w.headers().set("Last-Modified", http::remembered_http_date(*modified));
  if (answer_preconditions(w, r, modified)) return;

  std::optional<std::string_view> range_field = r.field(Field::range);
  if (range_field && !if_range_allows(r.method, r.field(Field::if_range), modified))
    range_field.reset();

  const std::uint64_t size = file.size();
  const RangePlan plan = plan_ranges(range_field, size);
  FileHead head;
  if (!set_content_type(w, file, path, read_ahead(r, plan), head)) return;

  switch (plan.kind) {
    case RangePlan::whole:
      return send_range(w, r, file, 200, plan.piece, head);
    case RangePlan::one: {
      char text[kContentRangeLength];
      w.headers().set("Content-Range", content_range(plan.piece, size, text));
      return send_range(w, r, file, 206, plan.piece, head);
    }
    case RangePlan::several:
      return send_byte_ranges(w, r, file, parse_range(*range_field, size).ranges, size);
    case RangePlan::malformed:
      return answer_error(w, "invalid range", 416);
    case RangePlan::unsatisfiable:
      return answer_unsatisfiable(w, size);
  }
}

}  // namespace

void serve_file(ResponseWriter& w, const Request& r, std::string_view path) {
  if (refuse_dot_dot(w, r) || redirect_index_page(w, r)) return;
  serve_checked_file(w, r, path, OpenedFile(path));
}

void serve_from_folder(ResponseWriter& w, const Request& r, std::string_view folder,
                       std::string_view name, FileCheck exists) {
  if (refuse_dot_dot(w, r)) return;
  const FilePath mapped(folder, name);
  const OpenedFile file(mapped);
  if (!exists(file)) return answer_not_found(w);
  if (redirect_index_page(w, r)) return;
  serve_checked_file(w, r, mapped.view(), file);
}

}  // namespace files
