// Request-head parsing: finding the blank line and parsing the head, for what wrk sends and
// for what a browser sends when it fetches a build file.
#include <benchmark/benchmark.h>

#include <array>
#include <string_view>

#include "http/request_parser.h"

namespace {

constexpr std::string_view kLoadToolRequest =
    "GET /Talvora.js HTTP/1.1\r\n"
    "Host: 127.0.0.1:8181\r\n"
    "\r\n";

// Fifteen header fields, which fit the 32 slots the parsing benchmarks below provide; a field
// added here counts against that room. The User-Agent value spans two literals, so only the second
// one ends in CRLF.
constexpr std::string_view kBrowserRequest =
    "GET /Talvora.pck HTTP/1.1\r\n"
    "Host: localhost:8181\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"120\", \"Not?A_Brand\";v=\"8\"\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Accept: */*\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: empty\r\n"
    "Referer: http://localhost:8181/\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Accept-Language: en-GB,en-US;q=0.9,en;q=0.8\r\n"
    "If-Modified-Since: Sun, 20 Dec 2026 05:38:00 GMT\r\n"
    "Range: bytes=1000-2023\r\n"
    "\r\n";

void find_head_end(benchmark::State& state, std::string_view request) {
  for (auto _ : state) {
    // Searching from offset 0 makes each round scan the whole head again, as if it had arrived in
    // one piece.
    size_t end = http::find_head_end(request, 0);
    // Without a use of the result the compiler could drop the call and leave an empty loop to be
    // timed.
    benchmark::DoNotOptimize(end);
  }
  // The total over all rounds, from which the library derives bytes per second: 1,000 rounds of a
  // 50-byte request count as 50,000 bytes.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(request.size()));
}

void parse_request_head(benchmark::State& state, std::string_view request) {
  // One array serves all rounds and is set up outside the timed loop, whereas the head is made
  // anew each round, so its construction is part of the measured time.
  std::array<http::RequestHeader, 32> headers;
  for (auto _ : state) {
    http::RequestHead head;
    http::HeadStatus status = http::parse_request_head(request, headers, head);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(head);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(request.size()));
}

// What the connection does per request before the router runs: head, target, decoded path.
void parse_and_decode(benchmark::State& state, std::string_view request) {
  std::array<http::RequestHeader, 32> headers;
  std::string decoded;
  // Room is set aside before timing starts, and the same string is handed to decode_path each
  // round.
  decoded.reserve(256);
  for (auto _ : state) {
    size_t end = http::find_head_end(request, 0);
    http::RequestHead head;
    std::string_view path, query;
    bool has_query = false;
    // The order matters: split_target reads the method and target that parsing filled in, and
    // decode_path reads the path that split_target set. The && chain stops at the first step that
    // fails, so no later step works on unset values.
    bool ok =
        http::parse_request_head(request.substr(0, end), headers, head) == http::HeadStatus::ok &&
        http::split_target(head.method, head.target, path, query, has_query) &&
        http::decode_path(path, decoded);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(decoded.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(request.size()));
}

// The second argument only names the variant in the report, as in find_head_end/load_tool; the
// third is passed on as the request.
BENCHMARK_CAPTURE(find_head_end, load_tool, kLoadToolRequest);
BENCHMARK_CAPTURE(find_head_end, browser, kBrowserRequest);
BENCHMARK_CAPTURE(parse_request_head, load_tool, kLoadToolRequest);
BENCHMARK_CAPTURE(parse_request_head, browser, kBrowserRequest);
BENCHMARK_CAPTURE(parse_and_decode, load_tool, kLoadToolRequest);
BENCHMARK_CAPTURE(parse_and_decode, browser, kBrowserRequest);

}  // namespace
