// The real binary, started in a folder for black-box tests and stopped when this goes. Its
// standard output and error go to server.out and server.err in that folder. Only for the
// app tests, which define TALVORA_SERVER_BINARY.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "support/test_support.h"

namespace testing_support {

class ServerProcess {
 public:
  static constexpr int kPort = 8181;

  explicit ServerProcess(const std::filesystem::path& folder) : folder_(folder) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec: the test process has threads.
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      int out = ::open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open("server.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(127);
      ::close(out);
      ::close(err);
      ::execl(TALVORA_SERVER_BINARY, TALVORA_SERVER_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Whether this process, not another one holding the port, is answering: a server that
  // cannot bind exits at once, and one that can holds the listening socket itself.
  bool ready() const {
    using namespace std::chrono_literals;
    bool listening = wait_until([this] { return !alive() || listens_on(pid_, kPort); }, 10s);
    if (!listening || !alive()) return false;
    int fd = connect_to(kPort);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  int descriptors() const {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }

  // Its connections not yet closed (listening sockets aside).
  int connections() const { return open_connections(pid_); }

  // What it has written to its standard error so far.
  std::string error_output() const {
    std::ifstream in(folder_ / "server.err", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Caps the running server's descriptors at `n`.
  bool limit_descriptors(rlim_t n) const {
    rlimit lim{};
    if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &lim) != 0) return false;
    lim.rlim_cur = n;
    return ::prlimit(pid_, RLIMIT_NOFILE, &lim, nullptr) == 0;
  }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
