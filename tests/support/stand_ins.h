// Stand-in handlers the protocol suites share: each answers with something the test can check
// against what it asked (its method and target, a body of letters of a size the path names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace http {
class ResponseWriter;
struct Request;
}  // namespace http

namespace testing_support {

// n letters, a to z over and over: text to a sniffer, and any cut of it shows where it was.
std::string letters(size_t n);
// The decimal number after `prefix` in `path` (0 when there is none).
size_t number_after(std::string_view path, std::string_view prefix);

// The method and target, so pipelined answers show which request they belong to.
void echo(http::ResponseWriter& w, const http::Request& r);
// `body` in pieces that do not line up with the answer's body buffer.
void write_in_pieces(http::ResponseWriter& w, std::string_view body);
// /size/N: N letters, in pieces.
void sized(http::ResponseWriter& w, const http::Request& r);
// Writes a little, then throws.
void throwing(http::ResponseWriter& w, const http::Request& r);

}  // namespace testing_support
