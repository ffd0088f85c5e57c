// Sending files over real sockets, for what only the kernel shows: a large file whose
// answer goes out in many sends, ranges past 4 GiB of a sparse file (the offsets reach the
// kernel intact), and a file that shrinks while its answer waits on a full socket. The
// answers themselves are checked in memory, in file_answers_test.cpp.
#include "files/file_responder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/test_support.h"

namespace {

using testing_support::fetch;
using testing_support::Response;
using testing_support::TempDir;
using testing_support::TestServer;

std::string patterned_bytes(size_t size) {
  std::string s(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s[i] = char(x);
  }
  return s;
}

class FileSending : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    root_ = new std::string(dir_->path().string());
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
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: t\r\n" + std::string(extra_headers) + "\r\n";
    std::optional<Response> r = fetch(server_->port(), request, method == "HEAD");
    EXPECT_TRUE(r) << request;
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
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  bool made = ::ftruncate(fd, off_t(kSize)) == 0 &&
              ::pwrite(fd, tail.data(), 16, off_t(kSize - 16)) == 16 &&
              ::pwrite(fd, across.data(), 16, off_t(kFourGiB - 8)) == 16;
  ::close(fd);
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

TEST_F(FileSending, ClosesTheConnectionWhenTheFileShrinksMidAnswer) {
  const size_t size = 48u << 20;
  std::filesystem::path p = dir_->write("shrinking.bin", patterned_bytes(size));
  int fd = testing_support::connect_to(server_->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testing_support::send_all(fd, "GET /shrinking.bin HTTP/1.1\r\nHost: t\r\n\r\n"));
  // Read a little, so the server is blocked on a full socket well before the end.
  char buf[4096];
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  ASSERT_TRUE(
      testing_support::wait_until([&] { return testing_support::peer_blocked_writing(fd); }));
  std::filesystem::resize_file(p, 1u << 20);
  std::string rest = testing_support::read_until_close(fd, 5000);
  EXPECT_TRUE(testing_support::peer_closes(fd, 100)) << "the connection stayed open";
  ::close(fd);
  EXPECT_LT(rest.size(), size) << "the answer was padded or completed";
  std::filesystem::remove(p);
}

}  // namespace
