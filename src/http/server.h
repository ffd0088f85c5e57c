// The HTTP/1.x server: one listening socket, one event loop per CPU of the process's
// affinity, a fiber per busy connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace net {
class Listener;
}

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
  [[nodiscard]] std::string listen(std::string_view address);
  int port() const;

  // Serves until stop() or an accept failure that is not temporary; returns that failure's
  // text (empty after stop()). `loops` 0 means one per available CPU.
  [[nodiscard]] std::string serve(const Router& router, int loops = 0);

  // Makes serve() return; callable from any thread.
  void stop();

  // Ends serving because of a failure; the first text wins. Callable from any loop.
  void fail(std::string text);

 private:
  std::unique_ptr<net::Listener> listener_;
  std::mutex mu_;
  bool stopped_ = false;
  std::string error_;
  std::vector<LoopContext*> running_;
};

}  // namespace http
