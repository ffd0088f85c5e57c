// Clients that leave in the middle of a download, with a reset or with a close while the
// answer still arrives: the server ends each answer and closes the file it was sending, so
// nothing of theirs stays open. Read from the descriptors of the server's process, which under
// Wine are the Linux process's own, one for each open file handle.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/server_process.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::connect_to;
using testing_support::fetch;
using testing_support::get;
using testing_support::kSlowAnswerWait;
using testing_support::Response;
using testing_support::send_all;
using testing_support::ServerProcess;
using testing_support::TempDir;

// More than the socket buffers between us hold, so every answer is cut short.
constexpr size_t kPackSize = 8u << 20;
// Small enough to be read whole before its answer is sent.
constexpr size_t kModuleSize = 50000;

// How many of the process's descriptors name `file`.
int descriptors_naming(pid_t pid, const std::filesystem::path& file) {
  int n = 0;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(fds, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code link_error;
    n += std::filesystem::read_symlink(it->path(), link_error) == file;
  }
  return n;
}

struct Departure {
  const char* what;
  const char* route;
  int clients;
  int requests;       // pipelined on the connection
  bool read_first;    // waits for the answer to begin
  bool with_reset;    // leaves with a reset instead of a close
  bool small_window;  // offers the server a window of a few KiB
};

// Asks for the pack and, if told to, waits until its answer has begun arriving.
int begin_download(const Departure& d) {
  const int fd = d.read_first
                     ? connect_to(ServerProcess::kPort)
                     : testing_support::connect_with_receive_buffer(ServerProcess::kPort, 4096);
  if (fd < 0) return -1;
  std::string requests;
  for (int i = 0; i < d.requests; ++i)
    requests += "GET " + std::string(d.route) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  char first[4096];
  if (!send_all(fd, requests) ||
      (d.read_first && ::recv(fd, first, sizeof first, MSG_WAITALL) != ssize_t(sizeof first))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Bytes of an answer wait at each client.
bool answers_begun(const std::vector<int>& clients) {
  for (int fd : clients) {
    std::optional<testing_support::TcpSocket> own = testing_support::own_end(fd);
    if (!own || own->receive_queue == 0) return false;
  }
  return true;
}

void leave(int fd, bool with_reset) {
  if (with_reset) return testing_support::close_with_reset(fd);
  ::close(fd);
}

TEST(AbandonedDownloads, EachClosesItsFileAndTheServerServesOn) {
  TempDir folder;
  folder.write("templates/Talvora.js", "js\n");
  const std::filesystem::path pack = std::filesystem::weakly_canonical(
      folder.write("templates/Talvora.pck", std::string(kPackSize, 'p')));
  ServerProcess server(folder.path());
  ASSERT_TRUE(server.ready()) << server.log();
  const std::filesystem::path wasm = std::filesystem::weakly_canonical(
      folder.write("templates/Talvora.wasm", std::string(kModuleSize, 'w')));
  const auto open_files = [&] {
    return descriptors_naming(server.pid(), pack) + descriptors_naming(server.pid(), wasm);
  };

  const Departure departures[] = {
      {"a reset once the answer arrives", "/Talvora.pck", 20, 1, true, true, false},
      {"a close once the answer arrives", "/Talvora.pck", 20, 1, true, false, false},
      // Nothing read through a small window: every answer waits on its socket, and the unread
      // bytes make the close a reset.
      {"a close with three requests unread", "/Talvora.pck", 200, 3, false, false, true},
      // Small answers, read whole before they are sent and queued three at once.
      {"a close with three small answers unread", "/Talvora.wasm", 200, 3, false, false, true},
      {"a close with small answers unread in full buffers", "/Talvora.wasm", 200, 3, false, false,
       false},
  };
  for (const Departure& d : departures) {
    SCOPED_TRACE(d.what);
    std::vector<int> clients;
    for (int i = 0; i < d.clients; ++i) {
      const int fd = begin_download(d);
      ASSERT_GE(fd, 0) << "download " << i << " did not begin; the server "
                       << (server.alive() ? "runs" : "ended") << ", its log: " << server.log();
      clients.push_back(fd);
    }
    // Every answer under way; the probe sees the pack being sent (one descriptor each, or more).
    // Hundreds of answers starting take seconds under Wine on a loaded machine.
    EXPECT_TRUE(
        testing_support::wait_until([&] { return answers_begun(clients); }, kSlowAnswerWait))
        << "the server " << (server.alive() ? "runs" : "ended") << ", its log: " << server.log();
    if (d.route == std::string_view("/Talvora.pck")) {
      EXPECT_GE(open_files(), d.clients);
    }
    for (int fd : clients) leave(fd, d.with_reset);
    EXPECT_TRUE(testing_support::wait_until([&] { return open_files() == 0; }, kSlowAnswerWait))
        << open_files() << " descriptors of the files still open";
  }
  std::optional<Response> r = fetch(ServerProcess::kPort, get("/Talvora.js"));
  ASSERT_TRUE(r) << "the server " << (server.alive() ? "runs" : "ended")
                 << ", its log: " << server.log();
  EXPECT_EQ(r->body, "js\n");
}

}  // namespace
