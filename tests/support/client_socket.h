// Raw TCP clients of a server on 127.0.0.1: blocking sockets, requests sent as given and answers
// read back, for tests that need the bytes on a real connection. A socket is a descriptor on
// Linux and a SOCKET on Windows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/platform.h"
#include "support/response.h"

namespace testing_support {

using ClientSocket = net::SocketHandle;

// How long a read waits for bytes that do not come, unless a test sets its own: far above
// what a small answer takes on a loaded machine.
inline constexpr std::chrono::milliseconds kReceiveTimeout{5000};

// A blocking socket connected to 127.0.0.1:port (receive timeout kReceiveTimeout, no Nagle
// delay); net::kNoSocket on failure.
ClientSocket connect_to(int port);
// Each read from now on waits at most `limit` for bytes.
void set_receive_timeout(ClientSocket fd, std::chrono::milliseconds limit);
// The same with a receive buffer of `receive_buffer` bytes, set before connecting so that the
// window offered to the server is that small from the start.
ClientSocket connect_with_receive_buffer(int port, int receive_buffer);
bool send_all(ClientSocket fd, std::string_view data);
// Closes the socket and forgets what read_response kept of it.
void close_socket(ClientSocket fd);

// Reads one response from fd; `head` for an answer to HEAD (no body). nullopt on EOF/garbage.
// Bytes read past it are kept for the next call on the same socket, so pipelined answers can be
// read one by one.
std::optional<Response> read_response(ClientSocket fd, bool head = false);

// Reads until the peer closes or the timeout passes; returns what arrived.
std::string read_until_close(ClientSocket fd, int timeout_ms = 5000);

// True when the peer closes the connection within timeout_ms.
bool peer_closes(ClientSocket fd, int timeout_ms = 2000);

// Whether bytes or the end of the stream arrive within timeout_ms (0: are waiting now).
bool readable_within(ClientSocket fd, int timeout_ms);

// Whether the end of the stream is waiting now, without blocking; consumes a byte if one is.
bool ended_by_peer(ClientSocket fd);

// Reads what has arrived, up to `size` bytes, waiting for some: the count, 0 at the end of
// the stream, negative on an error.
long receive_some(ClientSocket fd, char* into, size_t size);

// Shuts this side's sending half: the peer reads the end of the stream.
bool shut_sending(ClientSocket fd);

// Closes the socket with a zero linger, so the peer gets a reset instead of the end of the
// stream.
void close_with_reset(ClientSocket fd);

}  // namespace testing_support
