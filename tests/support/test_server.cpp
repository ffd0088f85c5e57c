#include "support/test_server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "http/server.h"
#include "support/fresh_connection.h"

namespace testing_support {

TestServer::TestServer(const http::Router& router, int loops)
    : server_(std::make_unique<http::Server>()) {
  std::string err = server_->listen("127.0.0.1:0");
  if (!err.empty()) throw std::runtime_error(err);
  port_ = server_->port();
  thread_ = std::thread([this, &router, loops] { serve_failure_ = server_->serve(router, loops); });
  // Every loop (and its descriptors) exists once the first answer arrives, so tests that
  // count descriptors start from the serving state.
  if (!fetch(port_, "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n")) throw std::runtime_error("no answer");
}

TestServer::~TestServer() {
  server_->stop();
  thread_.join();
  if (!serve_failure_.empty()) ADD_FAILURE() << "serving ended: " << serve_failure_;
}

}  // namespace testing_support
