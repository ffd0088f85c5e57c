// Reason phrases: one sorted table, looked up through an array indexed by code.
#include "http/status.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace http {

namespace {

// Turns a sorted list of codes and phrases into a directly indexed array while compiling, so a
// lookup at run time is a range check and one read. The list is the only place to edit, and the
// array is derived from it. Static assertions reject a list whose order or range would break that
// step.
struct Reason {
  int code;
  std::string_view text;
};

constexpr auto kReasons = std::to_array<Reason>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

constexpr int kFirstCode = 100;
constexpr int kCodeCount = 500;  // 100 to 599

// Searches for a neighbouring pair that does not strictly ascend, and finding none passes. Using
// >= rather than > also catches duplicates, where the later phrase would silently replace the
// earlier one in the array.
static_assert(std::adjacent_find(kReasons.begin(), kReasons.end(),
                                 [](const Reason& a, const Reason& b) {
                                   return a.code >= b.code;
                                 }) == kReasons.end(),
              "sorted, each code once");
// Since the rows ascend, checking both ends bounds every row, which keeps the indexes below inside
// the array. A row for 600 would fail here.
static_assert(kReasons.front().code >= kFirstCode &&
              kReasons.back().code < kFirstCode + kCodeCount);

// Every answer asks, so the lookup is one index.
constexpr auto kByCode = [] {
  // Starts as empty views, so codes without a row, such as 306, read as empty.
  std::array<std::string_view, kCodeCount> by_code{};
  // Code 404 lands in slot 304.
  for (const Reason& r : kReasons) by_code[size_t(r.code - kFirstCode)] = r.text;
  return by_code;
}();

}  // namespace

std::string_view status_text(int code) {
  // Must come before the subtraction: 99 would give -1, a huge index once converted to size_t, and
  // 600 would read one past the end.
  if (code < kFirstCode || code >= kFirstCode + kCodeCount) return {};
  return kByCode[size_t(code - kFirstCode)];
}

}  // namespace http
