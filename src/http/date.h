// HTTP dates (RFC 9110 section 5.6.7): IMF-fixdate out, the three accepted forms in.
#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string_view>

namespace http {

constexpr size_t kHttpDateLength = 29;  // "Sun, 06 Nov 1994 08:49:37 GMT"

// Formats t (UTC) into out and returns the view of it.
std::string_view format_http_date(std::time_t t, std::span<char, kHttpDateLength> out);

// Accepts IMF-fixdate, then the obsolete RFC 850 form, then asctime.
[[nodiscard]] std::optional<std::time_t> parse_http_date(std::string_view text);

// As above, placing an RFC 850 two-digit year in the century window around `now`.
[[nodiscard]] std::optional<std::time_t> parse_http_date(std::string_view text, std::time_t now);

// The current time as an IMF-fixdate, formatted at most once per second per thread.
std::string_view current_http_date();

// t as an IMF-fixdate, formatted again only when a thread's previous call asked for another
// second: a file's Last-Modified repeats from one answer to the next. The view lasts until
// the thread's next call.
std::string_view remembered_http_date(std::time_t t);

}  // namespace http
