// The server in this process on 127.0.0.1 with an ephemeral port, on background loops.
#pragma once

#include <memory>
#include <string>
#include <thread>

namespace http {
class Router;
class Server;
}  // namespace http

namespace testing_support {

class TestServer {
 public:
  // Serves `router` on `loops` loops; throws when it cannot listen or does not answer. Serving
  // that ends by itself before the test stops it fails the test.
  explicit TestServer(const http::Router& router, int loops = 2);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  std::string serve_failure_;  // what serving ended with, reported when the test ends
  int port_ = 0;
};

}  // namespace testing_support
