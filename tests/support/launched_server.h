// The real binary started the way ServerProcess does not offer: on one CPU (so it runs a single
// loop and its visitors take turns on it), with extra environment, or with a standard output
// that is a pipe nobody reads. It starts as a shell would start it, with SIGPIPE at its default
// whatever the test process does with it. Standard error goes to server.err in the folder;
// no descriptor of the test process leaks into it; stopped when this goes. Only for the app tests,
// which define TALVORA_SERVER_BINARY; started through a launcher as ServerProcess describes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

class ServerCommand;

// One TCP socket of the server's network, as /proc/<pid>/net/tcp and tcp6 list it.
struct SocketEntry {
  std::string local_address;  // in the kernel's hexadecimal, "00000000" for 0.0.0.0
  int local_port = 0;
  bool listening = false;
  bool ipv6 = false;
};

struct Launch {
  bool one_cpu = false;
  std::vector<std::string> environment;  // "NAME=value", replacing the test's own NAME
  bool stdout_reader_gone = false;       // otherwise server.out in the folder
};

class LaunchedServer {
 public:
  static constexpr int kPort = 8181;

  LaunchedServer(const std::filesystem::path& folder, const Launch& launch);
  ~LaunchedServer();
  LaunchedServer(const LaunchedServer&) = delete;
  LaunchedServer& operator=(const LaunchedServer&) = delete;

  pid_t pid() const { return pid_; }
  bool alive();
  // How the process ended, as a shell reports it (128 + signal when killed); none while it runs.
  std::optional<int> exit_status();
  // Waits until the port answers while the process runs; false when it ended first or the
  // generous deadline passed.
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(20));
  int descriptors() const;
  // Caps the running server's descriptors so that `more` can still be opened.
  bool leave_descriptors(int more) const;
  // Every TCP socket in the server's network namespace.
  std::vector<SocketEntry> sockets() const;
  // The server's side of connections to its port, accepted or still in the backlog.
  int connections() const;
  // What the server wrote to standard error so far.
  std::string log() const;

 private:
  std::set<int> open_descriptors() const;

  std::filesystem::path folder_;
  std::unique_ptr<ServerCommand> command_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace testing_support
