// An HTTP answer read back from bytes: the status, the fields in order and the body, de-chunked.
// The same reading serves bytes at hand (an in-memory run's output) and a socket's bytes as they
// arrive (client_socket.h).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct Response {
  int status = 0;
  std::string status_line;  // without CRLF
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // de-chunked
  bool chunked = false;
  std::optional<std::string> header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
};

// Appends more bytes of the answer to `into`; false at the end of them.
using MoreBytes = std::function<bool(std::string& into)>;

// Takes one response off the front of `buffered`, asking `more` whenever it runs short. `head`
// for an answer to HEAD (no body); a body without length or chunks runs to the end of the bytes.
// nullopt when the bytes end early or are no answer.
std::optional<Response> read_response_from(std::string& buffered, const MoreBytes& more,
                                           bool head = false);

// The same for answer bytes at hand, such as an in-memory run's output: takes one response
// off the front of `bytes`.
std::optional<Response> parse_response(std::string_view& bytes, bool head = false);

}  // namespace testing_support
