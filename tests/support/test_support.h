// Shared test fixtures: an in-process server on an ephemeral port, raw socket clients and a
// small response reader, temporary folders, and the state of connections as the kernel shows
// it, to wait on instead of sleeping.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace http {
class Router;
class Server;
}  // namespace http

namespace testing_support {

// Serves `router` on 127.0.0.1 with an ephemeral port on background loops.
class TestServer {
 public:
  explicit TestServer(const http::Router& router, int loops = 2);
  ~TestServer();
  int port() const { return port_; }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A blocking client socket connected to 127.0.0.1:port (receive timeout 5 s); -1 on failure.
int connect_to(int port);
bool send_all(int fd, std::string_view data);

struct Response {
  int status = 0;
  std::string status_line;  // without CRLF
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // de-chunked
  bool chunked = false;
  std::optional<std::string> header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
};

// Reads one response from fd; `head` for an answer to HEAD (no body). nullopt on EOF/garbage.
std::optional<Response> read_response(int fd, bool head = false);

// The same for answer bytes at hand, such as an in-memory run's output: takes one response
// off the front of `bytes`. A body without length or chunks runs to the end of the bytes.
std::optional<Response> parse_response(std::string_view& bytes, bool head = false);

// Connects, sends `request`, reads one response.
std::optional<Response> fetch(int port, std::string_view request, bool head = false);

// Connects, sends, and reads everything until the server closes (or 5 s pass).
std::string exchange(int port, std::string_view request);

// Reads until the peer closes or the timeout passes; returns what arrived.
std::string read_until_close(int fd, int timeout_ms = 5000);

// True when the peer closes the connection within timeout_ms.
bool peer_closes(int fd, int timeout_ms = 2000);

// A fresh folder under the system's temporary directory, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& relative, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

// Bytes as readable text for test traces: CR and LF as \r and \n, other controls as \xNN.
std::string printable(std::string_view bytes);

// Number of open descriptors of this process.
int open_descriptor_count();

// Polls `done` until it holds or `limit` passes; whether it held. For states another thread or
// process reaches in its own time, in place of a sleep that hopes it has.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// A TCP connection's socket as the kernel sees it.
struct TcpSocket {
  int state = 0;                    // TCP_ESTABLISHED, TCP_CLOSE_WAIT, ... from <netinet/tcp.h>
  std::uint64_t send_queue = 0;     // written and not yet acknowledged by the peer
  std::uint64_t receive_queue = 0;  // arrived and not yet read
};

// The ports of connection `fd`, taken while it is connected: its far end can still be looked
// up once it has closed, when the descriptor no longer tells them.
struct ConnectionPorts {
  int local = -1;
  int remote = -1;
};
ConnectionPorts ports_of(int fd);

// This process's socket `fd`.
std::optional<TcpSocket> own_end(int fd);

// The peer's socket of a connection, found among this process's own descriptors: for a client
// of an in-process server, the server's socket for it, until the server closes it.
std::optional<TcpSocket> far_end(const ConnectionPorts& ports);
std::optional<TcpSocket> far_end(int fd);

// The in-process peer of connection `fd` has written more than we have read and is held up
// by us: a server's answer waits on a full socket.
bool peer_blocked_writing(int fd);

// Everything sent on connection `fd` has reached the in-process peer, which has read it.
bool peer_read_everything(int fd);

// Socket descriptors of process `pid` (this process for 0) other than listening ones: the
// connections it has not closed yet.
int open_connections(pid_t pid = 0);

// Whether process `pid` has a listening TCP socket of its own on `port`.
bool listens_on(pid_t pid, int port);

}  // namespace testing_support
