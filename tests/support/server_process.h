// The real binary, started in a folder for black-box tests and stopped when this goes: the one
// way the app tests start a server. Options run it on one CPU (one loop, whose visitors take
// turns), with extra environment, or with a standard output that is a pipe nobody reads;
// otherwise its standard output and error go to server.out and server.err in the folder. It
// starts as a shell would start it, with SIGPIPE at its default and no descriptor of the test
// process. Only for the app tests, which define TALVORA_SERVER_BINARY.
//
// The same tests run against the Windows build under Wine and the arm64 build under qemu:
// TALVORA_SERVER names the binary to start in place of the build's own, and
// TALVORA_SERVER_LAUNCHER the command that runs it (Wine's loader, the emulator), its words
// separated by spaces, the first one a path.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// The command line that starts the server. Built before fork: the child may not allocate.
class ServerCommand {
 public:
  ServerCommand();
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

// Whether the server is a Windows program run through Wine. Wine's server, not the launched
// process, creates a Windows program's sockets, so they live in the network where Wine's
// server runs: such a server cannot be moved into a network of a test's own. A server under
// qemu's emulator holds its sockets itself.
bool server_runs_under_wine();

// A launched server starts in seconds rather than milliseconds (Wine maps a whole process,
// qemu translates the code it runs first).
std::chrono::milliseconds start_limit(const ServerCommand& command,
                                      std::chrono::milliseconds native);

// How long a client waits for an answer that takes work: a page that fills its fiber's whole
// stack answers in about 2 s alone under Wine, and past 5 s on a loaded 2-core machine.
inline constexpr std::chrono::seconds kSlowAnswerWait{60};

struct ServerOptions {
  bool one_cpu = false;
  std::vector<std::string> environment;  // "NAME=value", replacing the test's own NAME
  bool stdout_reader_gone = false;       // otherwise server.out in the folder
};

// One TCP socket of the server's network, as /proc/<pid>/net/tcp and tcp6 list it.
struct SocketEntry {
  std::string local_address;  // in the kernel's hexadecimal, "00000000" for 0.0.0.0
  int local_port = 0;
  bool listening = false;
  bool ipv6 = false;
};

class ServerProcess {
 public:
  static constexpr int kPort = 8181;

  explicit ServerProcess(const std::filesystem::path& folder, const ServerOptions& options = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const ServerCommand& command() const { return command_; }
  bool alive() const;
  // How the process ended, as a shell reports it (128 + signal when killed); none while it
  // runs, or once `limit` has passed with it still running.
  std::optional<int> exit_status(std::chrono::milliseconds limit = std::chrono::milliseconds(0));

  // Whether this process, not another one holding the port, is answering, within `limit` (a
  // launched server gets longer): a server that cannot bind exits at once, and one that can
  // holds the listening socket itself.
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // What it has written to its standard output, once it holds `length` bytes or `limit` has
  // passed; and to its standard error so far.
  std::string output(size_t length = 0,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(0)) const;
  std::string log() const;

  // Linux's view of the process, from /proc: its descriptors, caps on them, its sockets.
  int descriptors() const;
  // Caps the running server's descriptors at `n`.
  bool limit_descriptors(rlim_t n) const;
  // Caps them so that `more` can still be opened.
  bool leave_descriptors(int more) const;
  // Its connection descriptors not yet closed (listening sockets aside).
  int open_connections() const;
  // Every TCP socket in the server's network namespace.
  std::vector<SocketEntry> sockets() const;
  // The server's side of connections to its port, accepted or still in the backlog.
  int port_connections() const;

 private:
  std::set<int> open_descriptors() const;

  std::filesystem::path folder_;
  ServerCommand command_;
  pid_t pid_ = -1;
  mutable std::optional<int> status_;
};

}  // namespace testing_support
