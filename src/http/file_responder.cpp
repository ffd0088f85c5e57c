// The file responder: path guard, open, Last-Modified, preconditions, content type, ranges,
// and a zero-copy body.
#include "http/file_responder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "http/content_types.h"
#include "http/date.h"
#include "http/error_responder.h"
#include "http/file_path.h"
#include "http/multipart.h"
#include "http/preconditions.h"
#include "http/range.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/sniff.h"

namespace http {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Validators and encodings describe the file; none of them may leak onto an error text.
void answer_error(ResponseWriter& w, std::string_view message, int status) {
  HeaderMap& h = w.headers();
  for (std::string_view name : {"Cache-Control", "Content-Encoding", "Etag", "Last-Modified"})
    h.del(name);
  http_error(w, message, status);
}

void answer_not_found(ResponseWriter& w) {
  answer_error(w, "404 page not found", 404);
}

void answer_internal_error(ResponseWriter& w) {
  answer_error(w, "500 Internal Server Error", 500);
}

// A client must learn the size it may ask for (RFC 9110 section 15.5.17).
void answer_unsatisfiable(ResponseWriter& w, std::uint64_t size) {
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

void answer_open_failure(ResponseWriter& w, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      answer_not_found(w);
      return;
    case EACCES:
    case EPERM:
      answer_error(w, "403 Forbidden", 403);
      return;
    default:
      answer_internal_error(w);
  }
}

// The modification time in whole seconds; the epoch itself stands for "unknown".
std::optional<std::time_t> modification_time(const struct stat& st) {
  if (st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0) return std::nullopt;
  return st.st_mtim.tv_sec;
}

// Answers 304 or 412 when a precondition decides the request; returns whether it did.
bool answer_preconditions(ResponseWriter& w, const Request& r,
                          std::optional<std::time_t> modified) {
  Conditionals c{
      .if_match = r.header("If-Match"),
      .if_unmodified_since = r.header("If-Unmodified-Since"),
      .if_none_match = r.header("If-None-Match"),
      .if_modified_since = r.header("If-Modified-Since"),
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

std::string_view extension_of(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

enum class Sniffed { ok, cannot_seek, failed };

// Below this size a body is copied into the answer, so it leaves in one write with the head:
// a sendfile after the head costs more than the copy it saves.
constexpr std::uint64_t kCopiedBodyLimit = 16384;

// The first bytes of the file, read once when it must be sniffed: they also serve as the body
// of a small file, or of a small range near its start, without a second read.
struct FileHead {
  char bytes[kCopiedBodyLimit];
  size_t length = 0;
};

// pread leaves the file offset alone, so the body can still start at byte 0; a descriptor
// that has no offset (a pipe, a terminal) cannot be read twice and refuses pread.
Sniffed sniff_file(int fd, FileHead& head, std::string_view& type) {
  while (head.length < sizeof head.bytes) {
    ssize_t n =
        ::pread(fd, head.bytes + head.length, sizeof head.bytes - head.length, off_t(head.length));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ESPIPE ? Sniffed::cannot_seek : Sniffed::failed;
    }
    head.length += size_t(n);
  }
  type = sniff_content_type(std::string_view(head.bytes, std::min(head.length, kSniffLength)));
  return Sniffed::ok;
}

// Sets the file's Content-Type unless one is already set; returns false after answering an
// error.
bool set_content_type(ResponseWriter& w, int fd, std::string_view path, FileHead& head) {
  HeaderMap& h = w.headers();
  if (h.has("Content-Type")) return true;
  if (std::optional<std::string_view> type = content_type_by_extension(extension_of(path))) {
    h.set("Content-Type", *type);
    return true;
  }
  std::string_view type;
  switch (sniff_file(fd, head, type)) {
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
  return r.method == "HEAD";
}

void start_body(ResponseWriter& w, int status, std::uint64_t length) {
  HeaderMap& h = w.headers();
  h.set("Accept-Ranges", "bytes");
  h.set("Content-Length", std::to_string(length));
  w.write_header(status);
}

// One range, or the whole file as the range 0..size.
void send_range(ResponseWriter& w, const Request& r, int fd, int status, ByteRange range,
                const FileHead& head) {
  start_body(w, status, range.length);
  if (is_head(r) || range.length == 0) return;
  if (range.length > kCopiedBodyLimit) {
    w.send_file(fd, range.start, range.length);
    return;
  }
  if (range.start + range.length <= head.length) {
    w.write(std::string_view(head.bytes + range.start, size_t(range.length)));
    return;
  }
  char bytes[kCopiedBodyLimit];
  ssize_t n = ::pread(fd, bytes, size_t(range.length), off_t(range.start));
  // A file that shrank sends what it has; the writer closes short of the declared length.
  if (n > 0) w.write(std::string_view(bytes, size_t(n)));
}

void send_byte_ranges(ResponseWriter& w, const Request& r, int fd,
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
    if (!w.send_file(fd, ranges[i].start, ranges[i].length)) return;
    w.write("\r\n");
  }
  w.write(body.tail);
}

}  // namespace

void serve_file(ResponseWriter& w, const Request& r, std::string_view path) {
  if (has_dot_dot_element(r.path)) return answer_error(w, "invalid URL path", 400);
  if (r.path.ends_with("/index.html")) return redirect_to_directory(w, r);

  // A zero byte would end the C string early and open a different, shorter name.
  if (path.find('\0') != std::string_view::npos) return answer_not_found(w);
  // O_NONBLOCK so that a FIFO without a writer cannot stall the loop in open().
  FilePath name(path);
  FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return answer_open_failure(w, errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return answer_open_failure(w, errno);
  // No directory listing is ever produced.
  if (S_ISDIR(st.st_mode)) return answer_not_found(w);

  std::optional<std::time_t> modified = modification_time(st);
  if (modified) {
    char date[kHttpDateLength];
    w.headers().set("Last-Modified", format_http_date(*modified, date));
  }
  if (answer_preconditions(w, r, modified)) return;

  std::optional<std::string_view> range_field = r.header("Range");
  if (range_field && !if_range_allows(r.method, r.header("If-Range"), modified))
    range_field.reset();

  FileHead head;
  if (!set_content_type(w, file.get(), path, head)) return;

  const std::uint64_t size = st.st_size > 0 ? std::uint64_t(st.st_size) : 0;
  const ByteRange whole{0, size};
  if (!range_field) return send_range(w, r, file.get(), 200, whole, head);

  RangeSet set = parse_range(*range_field, size);
  switch (set.status) {
    case RangeStatus::malformed:
      return answer_error(w, "invalid range", 416);
    case RangeStatus::no_overlap:
      // An empty file has no byte to refuse; it is sent whole.
      if (size == 0) return send_range(w, r, file.get(), 200, whole, head);
      return answer_unsatisfiable(w, size);
    case RangeStatus::ok:
      break;
  }
  // Overlapping pieces that add up past the file would cost more than the file itself.
  if (exceeds_size(set.ranges, size)) return send_range(w, r, file.get(), 200, whole, head);
  if (set.ranges.size() == 1) {
    char text[kContentRangeLength];
    w.headers().set("Content-Range", content_range(set.ranges[0], size, text));
    return send_range(w, r, file.get(), 206, set.ranges[0], head);
  }
  send_byte_ranges(w, r, file.get(), set.ranges, size);
}

}  // namespace http
