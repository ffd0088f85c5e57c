// The text of a request as a client sends it, for the suites that build requests by hand:
// the request line, a Host, the extra header lines as given (each ending in CRLF), the blank
// line. Plain C++, so that code built without GoogleTest can include it.
#pragma once

#include <string>
#include <string_view>

namespace testing_support {

inline std::string request(std::string_view method, std::string_view target,
                           std::string_view extra_headers = "",
                           std::string_view version = "HTTP/1.1") {
  std::string text;
  text.append(method).append(" ").append(target).append(" ").append(version);
  text.append("\r\nHost: t\r\n").append(extra_headers).append("\r\n");
  return text;
}

inline std::string get(std::string_view target, std::string_view extra_headers = "",
                       std::string_view version = "HTTP/1.1") {
  return request("GET", target, extra_headers, version);
}

}  // namespace testing_support
