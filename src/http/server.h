// The HTTP/1.x server: one listening socket, one event loop per CPU of the process's
// affinity, a fiber per busy connection.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace http {

class Router;
struct LoopContext;

class Server {
 public:
  // Sets the process to ignore SIGPIPE: writes to a gone peer or reader fail instead.
  Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Binds and listens on "host:port" (an empty host means every interface). Returns the
  // error text, e.g. "listen tcp :8181: bind: Address already in use", or empty.
  std::string listen(std::string_view address);
  int port() const { return port_; }

  // Serves until stop() or an accept failure that is not temporary; returns that failure's
  // text (empty after stop()). `loops` 0 means one per available CPU.
  std::string serve(const Router& router, int loops = 0);

  // Makes serve() return; callable from any thread.
  void stop();

  // Ends serving because of a failure; the first text wins. Callable from any loop.
  void fail(std::string text);

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::string local_address_;  // for accept diagnostics, e.g. "[::]:8181"
  std::mutex mu_;
  bool stopped_ = false;
  std::string error_;
  std::vector<LoopContext*> running_;
};

}  // namespace http
