/*
 * Runs one in-memory connection until it stops and makes its output comparable. The convenience
 * overloads funnel into the MemoryPeer one, which calls http::serve_request over the same
 * transport and scratch for as long as it returns next.
 */
#include "support/memory_connection.h"

#include "http/memory_transport.h"

namespace testing_support {

MemoryRun serve_in_memory(const http::Router& router, MemoryPeer peer) {
  http::MemoryTransport transport(std::move(peer.pieces), peer.ends);
  if (peer.takes != std::string::npos) transport.break_output_after(peer.takes);
  http::ConnectionScratch scratch;
  scratch.headers.resize(8);
  MemoryRun run{};
  for (;;) {
    run.end = http::serve_request(transport, scratch, router);
    // The call that ends the loop is not counted: two next results and then close give answered ==
    // 2.
    if (run.end != http::ConnectionEnd::next) break;
    ++run.answered;
  }
  run.output = transport.output();
  return run;
}

MemoryRun serve_in_memory(const http::Router& router, std::vector<std::string_view> pieces,
                          bool peer_ends) {
  return serve_in_memory(router, MemoryPeer{std::move(pieces), peer_ends});
}

MemoryRun serve_in_memory(const http::Router& router, std::string_view input, bool peer_ends) {
  return serve_in_memory(router, std::vector<std::string_view>{input}, peer_ends);
}

std::string without_dates(std::string_view bytes) {
  std::string out;
  constexpr std::string_view kField = "\r\nDate: ";
  for (;;) {
    size_t at = bytes.find(kField);
    if (at == std::string_view::npos) break;
    size_t end = bytes.find("\r\n", at + kField.size());
    if (end == std::string_view::npos) break;
    out.append(bytes.substr(0, at + kField.size())).append("<date>");
    // Leaves the CRLF after the value in place, since the search for a following Date field starts
    // with it.
    bytes.remove_prefix(end);
  }
  out.append(bytes);
  return out;
}

}  // namespace testing_support
