/*
 * Runs the server as a child process and watches it from outside. The constructor prepares
 * everything that allocates, then forks; the child sets up its signals, CPU, folder and output
 * files before exec. Afterwards the child is observed through waitpid, connections to kPort, its
 * /proc entries and its server.err file. status_ holds the exit result once it has been collected,
 * and alive, ready and the destructor depend on it.
 */
#include "support/launched_server.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/server_process.h"
#include "support/test_support.h"

extern char** environ;

namespace testing_support {

namespace {

using namespace std::chrono_literals;

std::string variable_name(const std::string& entry) {
  // "A=B=C" gives "A"; an entry without "=" is its own name.
  return entry.substr(0, entry.find('='));
}

// The test's environment with `extra` put in, built before fork: the child may not allocate.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra) replaced |= variable_name(x) == variable_name(entry);
    if (!replaced) entries.push_back(std::move(entry));
  }
  // Inherited entries of the same name were left out above, so the child does not see an old value
  // beside the new one.
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// The first CPU this process may run on.
std::optional<cpu_set_t> first_cpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
  }
  return std::nullopt;
}

// A pipe's write end whose read end is already closed, so no reader will ever exist.
int write_end_without_reader() {
  int ends[2];
  // Close-on-exec keeps both ends out of any other program the test starts; a copy of the read end
  // there would keep the pipe from being broken.
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

}  // namespace

LaunchedServer::LaunchedServer(const std::filesystem::path& folder, const Launch& launch)
    : folder_(folder), command_(std::make_unique<ServerCommand>()) {
  std::vector<std::string> entries = environment_with(launch.environment);
  std::vector<char*> envp;
  // envp points into the strings of `entries`, which must stay alive and unchanged until the fork.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::optional<cpu_set_t> cpu = launch.one_cpu ? first_cpu() : std::nullopt;
  // No process is started when a requested condition can't be arranged, so a test does not run
  // under different ones.
  if (launch.one_cpu && !cpu) return;
  const int broken_out = launch.stdout_reader_gone ? write_end_without_reader() : -1;
  if (launch.stdout_reader_gone && broken_out < 0) return;

  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec: the test process has threads.
    ::signal(SIGPIPE, SIG_DFL);
    // Ignored signals and the signal mask both survive exec, so without these resets the server
    // would inherit the test's settings.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Each failure before the server runs ends in 127, which exit_status then reports. _exit skips
    // the exit handlers and stream buffers copied from the test process.
    if (cpu && ::sched_setaffinity(0, sizeof *cpu, &*cpu) != 0) ::_exit(127);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    // The relative names land in `folder` because of the chdir before; log() reads server.err from
    // there.
    int out =
        broken_out >= 0 ? broken_out : ::open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open("server.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // dup2 gives copies without close-on-exec, so even the broken pipe's end survives exec as
    // standard output. The originals are closed with everything else from 3 up.
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
      ::_exit(127);
    ::close_range(3, ~0u, 0);
    ::execve(command_->file(), command_->argv(), envp.data());
    ::_exit(127);
  }
  if (broken_out >= 0) ::close(broken_out);
}

LaunchedServer::~LaunchedServer() {
  // A collected status means the child was reaped and its number may now belong to another
  // process.
  if (pid_ <= 0 || status_) return;
  stop_server(*command_, pid_, kPort);
}

std::optional<int> LaunchedServer::exit_status() {
  int raw = 0;
  // waitpid hands out a child's status only once, so it is kept. Exit code 3 gives 3; death by
  // signal 9 gives 137.
  if (!status_ && pid_ > 0 && ::waitpid(pid_, &raw, WNOHANG) == pid_)
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

bool LaunchedServer::alive() {
  return pid_ > 0 && !exit_status();
}

bool LaunchedServer::ready(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + start_limit(*command_, limit);
  while (alive() && std::chrono::steady_clock::now() < until) {
    int fd = connect_to(kPort);
    if (fd >= 0) {
      ::close(fd);
      // Something else may be listening on the port while the child has already exited, so a
      // successful connect alone is not enough.
      return alive();
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::set<int> LaunchedServer::open_descriptors() const {
  std::set<int> open;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    open.insert(std::stoi(it->path().filename().string()));
  return open;
}

int LaunchedServer::descriptors() const {
  return int(open_descriptors().size());
}

bool LaunchedServer::leave_descriptors(int more) const {
  // The limit caps descriptor numbers, and a new descriptor takes the lowest free number.
  const std::set<int> open = open_descriptors();
  rlim_t limit = 0;
  // With 0, 1, 2 and 5 open and `more` 2, the loop passes the free numbers 3 and 4 and stops at
  // limit 5. Descriptor 5 stays open, as the limit only affects new ones.
  for (int free = 0; free < more; ++limit) free += !open.contains(int(limit));
  rlimit lim{};
  // The current limits are read first so that the hard limit is written back unchanged.
  if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &lim) != 0) return false;
  lim.rlim_cur = limit;
  return ::prlimit(pid_, RLIMIT_NOFILE, &lim, nullptr) == 0;
}

std::vector<SocketEntry> LaunchedServer::sockets() const {
  std::vector<SocketEntry> entries;
  for (bool ipv6 : {false, true}) {
    std::ifstream table("/proc/" + std::to_string(pid_) + "/net/" + (ipv6 ? "tcp6" : "tcp"));
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      // On a short line `local` may stay empty; it then has no colon and is skipped.
      fields >> slot >> local >> remote >> state;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // "0100007F:1F90" is stored as the address text "0100007F", still in the kernel's form, and
      // port 8080.
      entries.push_back({local.substr(0, colon), std::stoi(local.substr(colon + 1), nullptr, 16),
                         state == "0A", ipv6});
    }
  }
  return entries;
}

int LaunchedServer::connections() const {
  int n = 0;
  // Only the local port is compared, so a loopback client's own entry, with kPort as its remote
  // port, is not counted as well. Connections still closing count while the kernel lists them.
  for (const SocketEntry& s : sockets()) n += s.local_port == kPort && !s.listening;
  return n;
}

std::string LaunchedServer::log() const {
  // While the server runs this gives what it has written so far; a missing file gives an empty
  // string.
  std::ifstream in(folder_ / "server.err", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
