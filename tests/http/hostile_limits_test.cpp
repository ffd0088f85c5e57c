// Limits under abuse: oversized heads, huge field counts, bodies that never arrive and long
// pipelines each get a prompt, bounded answer, and leave no descriptor behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/own_connections.h"
#include "support/test_support.h"

namespace {

using testing_support::ClientSocket;
using testing_support::close_socket;
using testing_support::connect_to;
using testing_support::open_descriptor_count;
using testing_support::peer_closes;
using testing_support::read_response;
using testing_support::send_all;
using testing_support::TestServer;

void echo_path(http::ResponseWriter& w, const http::Request& r) {
  w.write("served " + std::string(r.path) + " with " + std::to_string(r.headers.size()) +
          " fields\n");
}

// Lingering closes take up to a second; give the server that long to let go, and more.
int settled_descriptor_count(int expected) {
  testing_support::wait_until([&] { return open_descriptor_count() == expected; });
  return open_descriptor_count();
}

class HostileLimits : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    router_ = new http::Router;
    router_->handle("/", echo_path);
    server_ = new TestServer(*router_);
    // The loops open their own descriptors once serving starts; count after one answer, once
    // the server has closed its connection.
    testing_support::fetch(server_->port(), "GET / HTTP/1.1\r\nHost: t\r\n\r\n");
    testing_support::wait_until(testing_support::own_connections_closed);
    descriptors_ = open_descriptor_count();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete router_;
  }
  void TearDown() override {
    EXPECT_EQ(settled_descriptor_count(descriptors_), descriptors_) << "a descriptor leaked";
    auto r = testing_support::fetch(server_->port(), "GET /alive HTTP/1.1\r\nHost: t\r\n\r\n");
    ASSERT_TRUE(r) << "the server stopped answering";
    EXPECT_EQ(r->body, "served /alive with 1 fields\n");
  }

  // Sends from another thread, since the server answers (and may stop reading) before the
  // client has finished writing.
  static std::optional<testing_support::Response> send_and_read(ClientSocket fd,
                                                                std::string request) {
    std::thread writer([fd, request = std::move(request)] { send_all(fd, request); });
    auto r = read_response(fd);
    writer.join();
    return r;
  }

  static http::Router* router_;
  static TestServer* server_;
  static int descriptors_;
};

http::Router* HostileLimits::router_ = nullptr;
TestServer* HostileLimits::server_ = nullptr;
int HostileLimits::descriptors_ = 0;

TEST_F(HostileLimits, TwoMegabyteRequestLineIsTooLarge) {
  ClientSocket fd = connect_to(server_->port());
  ASSERT_NE(fd, net::kNoSocket);
  auto r = send_and_read(fd, "GET /" + std::string(2 << 20, 'a') + " HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_EQ(r->body, "431 Request Header Fields Too Large");
  EXPECT_TRUE(peer_closes(fd));
  close_socket(fd);
}

std::string many_fields(int count) {
  std::string request = "GET /fields HTTP/1.1\r\nHost: t\r\n";
  for (int i = 0; i < count; ++i) request += "a:1\r\n";
  return request + "\r\n";
}

TEST_F(HostileLimits, HundredThousandTinyFieldsWithinTheLimitAreServed) {
  ClientSocket fd = connect_to(server_->port());
  ASSERT_NE(fd, net::kNoSocket);
  auto started = std::chrono::steady_clock::now();
  auto r = send_and_read(fd, many_fields(100000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "served /fields with 100001 fields\n");
  // Growing the field array must stay linear-ish, not re-parse per field.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  close_socket(fd);
}

TEST_F(HostileLimits, TinyFieldsPastTheLimitAreTooLarge) {
  ClientSocket fd = connect_to(server_->port());
  ASSERT_NE(fd, net::kNoSocket);
  auto r = send_and_read(fd, many_fields(300000));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 431);
  EXPECT_TRUE(peer_closes(fd));
  close_socket(fd);
}

TEST_F(HostileLimits, TenGigabyteBodyThatNeverComesIsAnsweredAndClosed) {
  ClientSocket fd = connect_to(server_->port());
  ASSERT_NE(fd, net::kNoSocket);
  ASSERT_TRUE(send_all(fd,
                       "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 10737418240\r\n\r\n"
                       "the first few bytes"));
  auto r = read_response(fd);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_EQ(r->body, "served /upload with 2 fields\n");
  // Rather than wait for (or read) ten gigabytes, the server ends the connection.
  EXPECT_TRUE(peer_closes(fd));
  close_socket(fd);
}

TEST_F(HostileLimits, EndlessChunkedBodyIsCutOff) {
  ClientSocket fd = connect_to(server_->port());
  ASSERT_NE(fd, net::kNoSocket);
  std::string request = "POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 64; ++i) request += "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
  auto r = send_and_read(fd, request);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_TRUE(peer_closes(fd));
  close_socket(fd);
}

TEST_F(HostileLimits, TenThousandPipelinedRequestsInOneWrite) {
  constexpr int kRequests = 10000;
  std::string burst;
  for (int i = 0; i < kRequests; ++i)
    burst += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: t\r\n\r\n";
  ClientSocket fd = connect_to(server_->port());
  ASSERT_NE(fd, net::kNoSocket);
  std::thread writer([fd, &burst] { send_all(fd, burst); });

  // Another client is not starved while the pipeline is being worked through.
  auto other = testing_support::fetch(server_->port(), "GET /other HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200);

  int in_order = 0;
  for (int i = 0; i < kRequests; ++i) {
    auto r = read_response(fd);
    if (!r) break;
    in_order += r->body == "served /" + std::to_string(i) + " with 1 fields\n";
  }
  writer.join();
  EXPECT_EQ(in_order, kRequests);
  close_socket(fd);
}

}  // namespace
