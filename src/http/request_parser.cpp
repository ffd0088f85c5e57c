// Request-line and header-field grammar, table driven.
#include "http/request_parser.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "http/ascii.h"

namespace http {

namespace {

using CharTable = std::array<bool, 256>;

// Request-target bytes: visible ASCII and, leniently, obs-text; never space or controls.
constexpr CharTable make_target_table() {
  CharTable t{};
  for (int c = 0x21; c <= 0xFF; ++c) t[size_t(c)] = c != 0x7F;
  return t;
}

// field-value bytes: VCHAR, obs-text, SP and HTAB.
constexpr CharTable make_value_table() {
  CharTable t{};
  for (int c = 0x20; c <= 0xFF; ++c) t[size_t(c)] = c != 0x7F;
  t['\t'] = true;
  return t;
}

constexpr CharTable kTarget = make_target_table();
constexpr CharTable kValue = make_value_table();

bool is(const CharTable& table, char c) {
  return table[static_cast<unsigned char>(c)];
}

// Where the run of `table` bytes that starts at `i` ends. Targets and values are most of a
// head's bytes, so where the processor allows they are scanned sixteen at a time: a byte is
// refused there when it is at most `highest_control`, or DEL, unless it is `allowed` (0 for
// none), which must say the same as the table. The table judges the rest.
size_t end_of_run(std::string_view s, size_t i, const CharTable& table,
                  [[maybe_unused]] char highest_control, [[maybe_unused]] char allowed) {
#if defined(__SSE2__)
  const __m128i top = _mm_set1_epi8(highest_control);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i exempt = _mm_set1_epi8(allowed);
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i refused = _mm_cmpeq_epi8(_mm_max_epu8(v, top), top);
    if (allowed != 0) refused = _mm_andnot_si128(_mm_cmpeq_epi8(v, exempt), refused);
    refused = _mm_or_si128(refused, _mm_cmpeq_epi8(v, del));
    if (const int mask = _mm_movemask_epi8(refused))
      return i + size_t(__builtin_ctz(unsigned(mask)));
    i += 16;
  }
#endif
  while (i < s.size() && is(table, s[i])) ++i;
  return i;
}

size_t end_of_target(std::string_view s, size_t i) {
  return end_of_run(s, i, kTarget, 0x20, 0);
}

size_t end_of_value(std::string_view s, size_t i) {
  return end_of_run(s, i, kValue, 0x1F, '\t');
}

// A line without its terminator; accepts CRLF and bare LF. False when no LF remains.
bool next_line(std::string_view& rest, std::string_view& line) {
  const void* lf = std::memchr(rest.data(), '\n', rest.size());
  if (!lf) return false;
  size_t end = size_t(static_cast<const char*>(lf) - rest.data());
  line = rest.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest.remove_prefix(end + 1);
  return true;
}

// "HTTP/" DIGIT "." DIGIT (RFC 9112 section 2.3): "HTTP/1.10" and "HTTP/01.1" are malformed,
// not versions to compare.
bool parse_version(std::string_view v, int& major, int& minor) {
  if (v.size() != 8 || v.substr(0, 5) != "HTTP/" || v[6] != '.') return false;
  if (!is_digit(v[5]) || !is_digit(v[7])) return false;
  major = v[5] - '0';
  minor = v[7] - '0';
  return true;
}

bool parse_request_line(std::string_view line, RequestHead& out) {
  size_t i = 0;
  while (i < line.size() && is_token_char(line[i])) ++i;
  if (i == 0 || i >= line.size() || line[i] != ' ') return false;
  out.method = line.substr(0, i);
  size_t target_start = ++i;
  i = end_of_target(line, i);
  if (i == target_start || i >= line.size() || line[i] != ' ') return false;
  out.target = line.substr(target_start, i - target_start);
  return parse_version(line.substr(i + 1), out.version_major, out.version_minor);
}

HeadStatus parse_header_line(std::string_view line, RequestHeader& out) {
  // obs-fold (RFC 9112 section 5.2): a server may reject it; joining lines invites ambiguity.
  if (line.front() == ' ' || line.front() == '\t') return HeadStatus::bad_request;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeadStatus::bad_request;
  if (colon == 0) return HeadStatus::invalid_header_name;
  for (size_t i = 0; i < colon; ++i)
    if (!is_token_char(line[i])) return HeadStatus::invalid_header_name;
  std::string_view value = line.substr(colon + 1);
  for (char c : value)
    if (!is(kValue, c)) return HeadStatus::invalid_header_value;
  out.name = line.substr(0, colon);
  out.value = trim_ows(value);
  return HeadStatus::ok;
}

// The common case in one pass: token bytes, ":", value bytes, then CRLF or LF. Returns the
// bytes the line took, or 0 for anything else, which the line-by-line checks then judge; what
// this accepts they would accept the same way.
size_t take_plain_header_line(std::string_view rest, RequestHeader& out) {
  size_t i = 0;
  while (i < rest.size() && is_token_char(rest[i])) ++i;
  if (i == 0 || i >= rest.size() || rest[i] != ':') return 0;
  const size_t name_end = i++;
  const size_t value_start = i;
  i = end_of_value(rest, i);
  const size_t value_end = i;
  if (i < rest.size() && rest[i] == '\r') ++i;
  if (i >= rest.size() || rest[i] != '\n') return 0;
  out.name = rest.substr(0, name_end);
  out.value = trim_ows(rest.substr(value_start, value_end - value_start));
  return i + 1;
}

}  // namespace

size_t leading_empty_lines(std::string_view buf) {
  size_t i = 0;
  while (i < buf.size() &&
         (buf[i] == '\n' || (buf[i] == '\r' && i + 1 < buf.size() && buf[i + 1] == '\n'))) {
    i += buf[i] == '\r' ? 2 : 1;
  }
  return i;
}

size_t find_head_end(std::string_view buf, size_t searched) {
  size_t from = searched > 3 ? searched - 3 : 0;
  while (from < buf.size()) {
    const void* lf = std::memchr(buf.data() + from, '\n', buf.size() - from);
    if (!lf) return std::string_view::npos;
    size_t at = size_t(static_cast<const char*>(lf) - buf.data());
    // The blank line is "\n\n" or "\n\r\n".
    if (at + 1 < buf.size() && buf[at + 1] == '\n') return at + 2;
    if (at + 2 < buf.size() && buf[at + 1] == '\r' && buf[at + 2] == '\n') return at + 3;
    from = at + 1;
  }
  return std::string_view::npos;
}

HeadStatus parse_request_head(std::string_view head, std::span<RequestHeader> headers,
                              RequestHead& out) {
  std::string_view rest = head;
  std::string_view line;
  if (!next_line(rest, line)) return HeadStatus::bad_request;
  // A bare CR anywhere but before LF is a framing trick; the byte tables reject it.
  if (!parse_request_line(line, out)) return HeadStatus::bad_request;
  size_t count = 0;
  for (;;) {
    if (count < headers.size()) {
      if (size_t taken = take_plain_header_line(rest, headers[count])) {
        rest.remove_prefix(taken);
        ++count;
        continue;
      }
    }
    if (!next_line(rest, line)) break;
    if (line.empty()) {
      out.header_count = count;
      return HeadStatus::ok;
    }
    if (count == headers.size()) return HeadStatus::too_many_headers;
    HeadStatus s = parse_header_line(line, headers[count]);
    if (s != HeadStatus::ok) return s;
    ++count;
  }
  return HeadStatus::bad_request;
}

bool split_target(std::string_view method, std::string_view target, std::string_view& path,
                  std::string_view& query, bool& has_query) {
  std::string_view rest = target;
  if (target == "*") {
    path = target;
    query = {};
    has_query = false;
    return true;
  }
  if (rest.empty() || rest.front() != '/') {
    size_t scheme_end = rest.find("://");
    if (scheme_end != std::string_view::npos && scheme_end > 0) {
      rest.remove_prefix(scheme_end + 3);
      size_t path_start = rest.find_first_of("/?");
      rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    } else if (method == "CONNECT") {
      rest = {};
    } else {
      return false;
    }
  }
  size_t q = rest.find('?');
  has_query = q != std::string_view::npos;
  path = has_query ? rest.substr(0, q) : rest;
  query = has_query ? rest.substr(q + 1) : std::string_view();
  return true;
}

bool decode_path(std::string_view escaped, std::string& out) {
  // Most paths hold no escape at all, and are copied whole.
  const size_t first_escape = escaped.find('%');
  out.assign(escaped.substr(0, first_escape));
  if (first_escape == std::string_view::npos) return true;
  for (size_t i = first_escape; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 2 >= escaped.size()) return false;
    int hi = hex_digit(escaped[i + 1]);
    int lo = hex_digit(escaped[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(char(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace http
