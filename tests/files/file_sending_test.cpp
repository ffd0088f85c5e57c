// Sending files over real sockets, for what only the kernel shows: a large file whose
// answer goes out in many sends, ranges past 4 GiB of a sparse file (the offsets reach the
// kernel intact), and a file that shrinks while its answer waits on a full socket. The
// answers themselves are checked in memory, in file_answers_test.cpp. The shrinking file waits
// on the kernel's socket counters, so it is built on Linux alone.
#include "files/file_responder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "support/sparse_file.h"
#include "support/test_support.h"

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
#endif  // _WIN32

}  // namespace
