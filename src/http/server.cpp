// The HTTP server: a listener shared by one loop per CPU, and the server's own log lines
// about accepting.
#include "http/server.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "http/log.h"
#include "http/socket_connection.h"
#include "net/listener.h"
#include "net/process.h"

namespace http {

namespace {

// Runs one accepting event loop per context and keeps them stoppable as a group. serve() builds
// the contexts and their acceptors under the mutex, runs the first loop on the calling thread and
// the others on threads of their own, then joins them. stop() and fail() reach those loops through
// running_, guarded by the same mutex as the stop flag and error text.
std::string format_pause(std::chrono::milliseconds pause) {
  // 2000 ms gives "2s", while 1500 and 5 stay "1500ms" and "5ms", so no fraction is dropped.
  if (pause >= std::chrono::milliseconds(1000) && pause.count() % 1000 == 0)
    return std::to_string(pause.count() / 1000) + "s";
  return std::to_string(pause.count()) + "ms";
}

}  // namespace

// A peer that goes away mid-answer, or a reader of standard output that has gone, must not
// end the process: both become write failures, which are answered or ignored.
Server::Server() : listener_(std::make_unique<net::Listener>()) {
  net::ignore_broken_pipes();
}

Server::~Server() = default;

int Server::port() const {
  return listener_->port();
}

std::string Server::listen(std::string_view address) {
  std::string failure = listener_->open(address);
  if (failure.empty()) return {};
  return "listen tcp " + std::string(address) + ": " + failure;
}

std::string Server::serve(const Router& router, int loops) {
  int count = loops > 0 ? loops : net::available_cpus();
  std::vector<std::unique_ptr<LoopContext>> contexts;
  // Declared after contexts and so destroyed first: the connection callbacks hold raw pointers
  // into the contexts.
  std::vector<std::unique_ptr<net::Acceptor>> acceptors;
  {
    // Held through the whole setup, so a stop() from another thread either is seen by the check
    // below or finds every loop registered.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return error_;
    for (int i = 0; i < count; ++i) {
      auto ctx = std::make_unique<LoopContext>();
      if (int err = ctx->loop.setup_error()) {
        // The contexts die on this return, so the pointers to them must go first.
        running_.clear();
        return "event loop: " + std::system_category().message(err);
      }
      ctx->router = &router;
      LoopContext* raw = ctx.get();
      acceptors.push_back(std::make_unique<net::Acceptor>(
          ctx->loop, *listener_,
          net::AcceptEvents{
              .connection = [raw](net::SocketHandle fd) { start_connection(*raw, fd); },
              .pausing =
                  [](const std::string& failure, std::chrono::milliseconds pause) {
                    log_line("http: Accept error: " + failure + "; retrying in " +
                             format_pause(pause));
                  },
              .failed = [this](const std::string& failure) { fail(failure); },
          }));
      if (!acceptors.back()->start()) {
        running_.clear();
        return "event loop: cannot watch the listening socket";
      }
      running_.push_back(raw);
      contexts.push_back(std::move(ctx));
    }
  }
  std::vector<std::thread> threads;
  // Starts at 1 because loop 0 runs on the calling thread.
  for (int i = 1; i < count; ++i) {
    try {
      threads.emplace_back([&, i] { contexts[size_t(i)]->loop.run(); });
    } catch (const std::system_error& e) {
      // Stops the registered loops; threads already started are still joined below.
      fail(std::string("event loop thread: ") + e.what());
      break;
    }
  }
  contexts[0]->loop.run();
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> lock(mu_);
  running_.clear();
  return error_;
}

void Server::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
  for (LoopContext* ctx : running_) ctx->loop.stop();
}

void Server::fail(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (error_.empty()) error_ = std::move(text);
  stopped_ = true;
  for (LoopContext* ctx : running_) ctx->loop.stop();
}

}  // namespace http
