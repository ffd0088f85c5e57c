// The real binary, started in a folder for black-box tests and stopped when this goes. Its
// standard output and error go to server.out and server.err in that folder. Only for the
// app tests, which define TALVORA_SERVER_BINARY.
//
// The same tests run against the Windows build under Wine: TALVORA_SERVER names the binary
// to start in place of the build's own, and TALVORA_SERVER_LAUNCHER the command that runs it
// (Wine's loader), its words separated by spaces, the first one a path.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

inline std::string environment_or(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

// Whether the server runs through a launcher. Wine's server, not the launched process,
// creates a Windows program's sockets, so they live in the network where Wine's server runs:
// such a server cannot be moved into a network of a test's own.
inline bool server_is_launched() {
  return !environment_or("TALVORA_SERVER_LAUNCHER", "").empty();
}

// The command line that starts the server. Built before fork: the child may not allocate.
class ServerCommand {
 public:
  ServerCommand() {
    std::istringstream launcher(environment_or("TALVORA_SERVER_LAUNCHER", ""));
    for (std::string word; launcher >> word;) words_.push_back(word);
    words_.push_back(environment_or("TALVORA_SERVER", TALVORA_SERVER_BINARY));
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
  }
  ServerCommand(const ServerCommand&) = delete;
  ServerCommand& operator=(const ServerCommand&) = delete;

  const char* file() const { return argv_.front(); }
  char* const* argv() const { return argv_.data(); }
  bool launched() const { return words_.size() > 1; }
  // The binary is the Windows build's, whose texts for system errors are Windows' own.
  bool windows() const { return words_.back().ends_with(".exe"); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// A launched server starts in seconds rather than milliseconds (Wine maps a whole process).
inline std::chrono::milliseconds start_limit(const ServerCommand& command,
                                             std::chrono::milliseconds native) {
  return command.launched() ? std::max(native, std::chrono::milliseconds(60000)) : native;
}

// Ends the server: SIGTERM, as a user's stop would, with SIGKILL after a while for a launcher
// that lets the process linger. Wine's server closes a Windows program's sockets only after the
// process has gone, so for a launched one this also waits for the port to be free again, lest
// the next test find the old listener answering.
inline void stop_server(const ServerCommand& command, pid_t pid, int port) {
  using namespace std::chrono_literals;
  ::kill(pid, SIGTERM);
  if (command.launched()) {
    if (!wait_until([pid] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 10s)) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    wait_until([port] {
      int fd = connect_to(port);
      if (fd >= 0) ::close(fd);
      return fd < 0;
    });
    return;
  }
  ::waitpid(pid, nullptr, 0);
}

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
      ::execv(command_.file(), command_.argv());
      ::_exit(127);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) stop_server(command_, pid_, kPort);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Whether this process, not another one holding the port, is answering: a server that
  // cannot bind exits at once, and one that can holds the listening socket itself.
  bool ready() const {
    using namespace std::chrono_literals;
    // A launched server's sockets may be held by Wine's server alone, outside the process;
    // the process still lives once the port answers, since a failed listen ends it at once.
    if (command_.launched()) {
      wait_until([this] { return !alive() || port_answers(); }, start_limit(command_, 10s));
      return alive() && port_answers();
    }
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
  static bool port_answers() {
    int fd = connect_to(kPort);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  std::filesystem::path folder_;
  ServerCommand command_;
  pid_t pid_ = -1;
};

}  // namespace testing_support
