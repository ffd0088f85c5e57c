// Sending files over real sockets, for what only the kernel shows: a large file whose
// answer goes out in many sends, ranges past 4 GiB of a sparse file (the offsets reach the
// kernel intact), a file that shrinks while its answer waits on a full socket, and small files
// and multipart answers whose writes the kernel takes only part of. The answers themselves are
// checked in memory, in file_answers_test.cpp. The shrinking file waits on the kernel's socket
// counters and the short writes shape the server's socket through /proc, so they are built on
// Linux alone.
#include "files/file_responder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/patterned_bytes.h"
#include "support/sparse_file.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace {

using testing_support::fetch;
using testing_support::patterned_bytes;
using testing_support::Response;
using testing_support::TempDir;
using testing_support::TestServer;

class FileSending : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // Forward slashes: the files layer takes a backslash on Windows for a name, never a
    // separator.
    root_ = new std::string(dir_->path().generic_string());
    router_ = new http::Router();
    router_->handle("/", serve_from_root);
    server_ = new TestServer(*router_);
  }

  static void TearDownTestSuite() {
    delete server_;
    delete router_;
    delete root_;
    delete dir_;
  }

  // Maps the URL path into the fixture folder as the program's handlers do.
  static void serve_from_root(http::ResponseWriter& w, const http::Request& r) {
    std::string path = *root_;
    path += r.path;
    files::serve_file(w, r, path);
  }

  static Response get(std::string_view target, std::string_view extra_headers = "",
                      std::string_view method = "GET") {
    const std::string text = testing_support::request(method, target, extra_headers);
    std::optional<Response> r = fetch(server_->port(), text, method == "HEAD");
    EXPECT_TRUE(r) << text;
    return r.value_or(Response{});
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string* root_ = nullptr;
  static inline http::Router* router_ = nullptr;
  static inline TestServer* server_ = nullptr;
};

TEST_F(FileSending, SendsALargeFileIntact) {
  const std::string contents = patterned_bytes(100u << 20);
  dir_->write("big.bin", contents);
  Response r = get("/big.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(contents.size()));
  ASSERT_EQ(r.body.size(), contents.size());
  EXPECT_TRUE(r.body == contents) << "body differs from the file";

  Response tail = get("/big.bin", "Range: bytes=-4096,50000000-50000999\r\n");
  EXPECT_EQ(tail.status, 206);
  EXPECT_NE(tail.body.find(contents.substr(contents.size() - 4096)), std::string::npos);
  EXPECT_NE(tail.body.find(contents.substr(50000000, 1000)), std::string::npos);
  std::filesystem::remove(dir_->path() / "big.bin");
}

// Offsets past 4 GiB survive from the Range header to the read and back into Content-Range;
// a sparse file holds the gigabytes without the disk.
TEST_F(FileSending, ServesRangesPastFourGibibytes) {
  constexpr std::uint64_t kFourGiB = std::uint64_t(1) << 32;
  constexpr std::uint64_t kSize = 5 * (std::uint64_t(1) << 30) + 7;
  const std::string tail = "the last 16 byte";
  const std::string across = "<across 4 GiB!!>";
  std::filesystem::path p = dir_->path() / "huge.bin";
  const bool made = testing_support::make_sparse_file(p, kSize) &&
                    testing_support::write_at(p, kSize - 16, tail) &&
                    testing_support::write_at(p, kFourGiB - 8, across);
  ASSERT_TRUE(made) << "no sparse file of " << kSize << " bytes here";

  struct Case {
    std::string range;
    std::uint64_t first;
    std::string bytes;
  };
  const Case cases[] = {
      {"bytes=" + std::to_string(kSize - 16) + "-", kSize - 16, tail},
      {"bytes=-16", kSize - 16, tail},
      {"bytes=4294967288-4294967303", kFourGiB - 8, across},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    Response r = get("/huge.bin", "Range: " + c.range + "\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                             std::to_string(c.first + 15) + "/" +
                                             std::to_string(kSize));
    EXPECT_EQ(r.header("Content-Length"), "16");
    EXPECT_EQ(r.body, c.bytes);
  }
  EXPECT_EQ(get("/huge.bin", "", "HEAD").header("Content-Length"), std::to_string(kSize));
  std::filesystem::remove(p);
}

#ifndef _WIN32
TEST_F(FileSending, ClosesTheConnectionWhenTheFileShrinksMidAnswer) {
  const size_t size = 48u << 20;
  std::filesystem::path p = dir_->write("shrinking.bin", patterned_bytes(size));
  testing_support::ClientSocket fd = testing_support::connect_to(server_->port());
  ASSERT_NE(fd, net::kNoSocket);
  ASSERT_TRUE(testing_support::send_all(fd, "GET /shrinking.bin HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Read a little, so the server is blocked on a full socket well before the end.
  char buf[4096];
  ASSERT_GT(testing_support::receive_some(fd, buf, sizeof buf), 0);
  ASSERT_TRUE(
      testing_support::wait_until([&] { return testing_support::peer_blocked_writing(fd); }));
  std::filesystem::resize_file(p, 1u << 20);
  std::string rest = testing_support::read_until_close(fd, 5000);
  EXPECT_TRUE(testing_support::peer_closes(fd, 100)) << "the connection stayed open";
  testing_support::close_socket(fd);
  EXPECT_LT(rest.size(), size) << "the answer was padded or completed";
  std::filesystem::remove(p);
}

// The first byte where `got` and `expected` differ, or npos when they are the same.
size_t first_difference(std::string_view got, std::string_view expected) {
  size_t n = std::min(got.size(), expected.size());
  for (size_t i = 0; i < n; ++i)
    if (got[i] != expected[i]) return i;
  return got.size() == expected.size() ? std::string::npos : n;
}

// Sends `requests` on one connection whose server socket has a small send buffer, and reads
// a little at a time through a small window until the server closes: the system takes only
// part of most of the server's writes, cut anywhere in them. Empty when that cannot be set up.
std::string answers_through_short_writes(int port, std::string_view requests) {
  // Small segments through a small window cut the server's writes into pieces; a window
  // smaller than a segment would stall the connection on the sender's probes instead.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int receive_buffer = 4096, segment = 536;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  if (fd < 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return "";
  }
  const testing_support::ConnectionPorts ports = testing_support::ports_of(fd);
  const int small_buffer = 4096;
  std::string received;
  if (testing_support::wait_until(
          [&] { return testing_support::far_end_descriptor(ports) >= 0; }) &&
      ::setsockopt(testing_support::far_end_descriptor(ports), SOL_SOCKET, SO_SNDBUF, &small_buffer,
                   sizeof small_buffer) == 0 &&
      testing_support::send_all(fd, requests)) {
    char buf[64];
    for (long n; (n = testing_support::receive_some(fd, buf, sizeof buf)) > 0;)
      received.append(buf, size_t(n));
  }
  testing_support::close_socket(fd);
  return received;
}

// A small file's body is copied into the answer and leaves in one write with the head; each
// write cut short goes on from where it stopped, in the head or in the body.
TEST_F(FileSending, HeadAndBodyOfSmallFilesSurviveShortWrites) {
  const std::string small = patterned_bytes(16000);
  dir_->write("small.bin", small);
  std::string requests;
  for (int i = 0; i < 40; ++i) requests += "GET /small.bin HTTP/1.1\r\nHost: t\r\n\r\n";
  requests += "GET /small.bin HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  const std::string received = answers_through_short_writes(server_->port(), requests);
  std::string_view rest = received;
  for (int i = 0; i < 41; ++i) {
    SCOPED_TRACE("answer " + std::to_string(i));
    std::optional<Response> r = testing_support::parse_response(rest);
    ASSERT_TRUE(r) << testing_support::printable(rest.substr(0, 300));
    EXPECT_EQ(r->header("Content-Length"), std::to_string(small.size()));
    ASSERT_EQ(first_difference(r->body, small), std::string::npos);
  }
  EXPECT_EQ(rest, "");
}

// A multipart answer is many small writes (a part's head, then its range from the file, then
// the line ending it); each write cut short goes on from where it stopped.
TEST_F(FileSending, MultipartPiecesSurviveShortWrites) {
  const std::string file = patterned_bytes(1u << 20);
  dir_->write("ranges.bin", file);
  const std::string part_type = get("/ranges.bin", "", "HEAD").header("Content-Type").value_or("");
  std::vector<std::pair<size_t, size_t>> ranges;  // first byte and length
  std::string range_field = "Range: bytes=";
  // Short ranges, so that most writes are the small ones between them.
  for (size_t i = 0, first = 0; i < 300; ++i) {
    const size_t length = 1 + i * 7919 % 400;
    range_field +=
        (i ? "," : "") + std::to_string(first) + "-" + std::to_string(first + length - 1);
    ranges.emplace_back(first, length);
    first += length + 100 + i;
  }
  constexpr int kAnswers = 30;
  std::string requests;
  for (int i = 0; i < kAnswers; ++i)
    requests += "GET /ranges.bin HTTP/1.1\r\nHost: t\r\n" + range_field + "\r\n" +
                (i + 1 == kAnswers ? "Connection: close\r\n\r\n" : "\r\n");
  const std::string received = answers_through_short_writes(server_->port(), requests);
  std::string_view rest = received;
  for (int i = 0; i < kAnswers; ++i) {
    SCOPED_TRACE("answer " + std::to_string(i));
    std::optional<Response> r = testing_support::parse_response(rest);
    ASSERT_TRUE(r) << testing_support::printable(rest.substr(0, 300));
    ASSERT_EQ(r->status, 206);
    constexpr std::string_view kMultipart = "multipart/byteranges; boundary=";
    const std::string type = r->header("Content-Type").value_or("");
    ASSERT_TRUE(type.starts_with(kMultipart)) << type;
    const std::string boundary = type.substr(kMultipart.size());
    std::string expected;
    for (const auto& [first, length] : ranges) {
      expected += "--" + boundary + "\r\nContent-Range: bytes " + std::to_string(first) + "-" +
                  std::to_string(first + length - 1) + "/" + std::to_string(file.size()) +
                  "\r\nContent-Type: " + part_type + "\r\n\r\n" + file.substr(first, length) +
                  "\r\n";
    }
    expected += "--" + boundary + "--\r\n";
    ASSERT_EQ(first_difference(r->body, expected), std::string::npos);
  }
  EXPECT_EQ(rest, "");
}
#endif  // _WIN32

}  // namespace
