// Starting, watching and stopping the real binary: fork and exec with the options applied in
// the child, /proc for what the kernel knows of it, SIGTERM to end it.
#include "support/server_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "support/client_socket.h"
#include "support/kernel_probes.h"
#include "support/wait_until.h"

extern char** environ;

namespace testing_support {

namespace {

using namespace std::chrono_literals;

std::string environment_or(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : otherwise;
}

std::string variable_name(const std::string& entry) {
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
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  ::close(ends[0]);
  return ends[1];
}

bool port_answers(int port) {
  int fd = connect_to(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ServerCommand::ServerCommand() {
  std::istringstream launcher(environment_or("TALVORA_SERVER_LAUNCHER", ""));
  for (std::string word; launcher >> word;) words_.push_back(word);
  words_.push_back(environment_or("TALVORA_SERVER", TALVORA_SERVER_BINARY));
  for (std::string& word : words_) argv_.push_back(word.data());
  argv_.push_back(nullptr);
}

bool server_runs_under_wine() {
  const ServerCommand command;
  return command.launched() && command.windows();
}

std::chrono::milliseconds start_limit(const ServerCommand& command,
                                      std::chrono::milliseconds native) {
  return command.launched() ? std::max(native, std::chrono::milliseconds(60000)) : native;
}

ServerProcess::ServerProcess(const std::filesystem::path& folder, const ServerOptions& options)
    : folder_(folder) {
  std::vector<std::string> entries = environment_with(options.environment);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::optional<cpu_set_t> cpu = options.one_cpu ? first_cpu() : std::nullopt;
  if (options.one_cpu && !cpu) return;
  const int broken_out = options.stdout_reader_gone ? write_end_without_reader() : -1;
  if (options.stdout_reader_gone && broken_out < 0) return;

  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec: the test process has threads.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (cpu && ::sched_setaffinity(0, sizeof *cpu, &*cpu) != 0) ::_exit(127);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    int out =
        broken_out >= 0 ? broken_out : ::open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open("server.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
      ::_exit(127);
    ::close_range(3, ~0u, 0);
    ::execve(command_.file(), command_.argv(), envp.data());
    ::_exit(127);
  }
  if (broken_out >= 0) ::close(broken_out);
}

// SIGTERM, as a user's stop would, with SIGKILL after a while for a launcher that lets the
// process linger. Wine's server closes a Windows program's sockets only after the process has
// gone, so for a launched one this also waits for the port to be free again, lest the next
// test find the old listener answering.
ServerProcess::~ServerProcess() {
  if (!alive()) return;
  ::kill(pid_, SIGTERM);
  if (!command_.launched()) {
    ::waitpid(pid_, nullptr, 0);
    return;
  }
  if (!exit_status(10s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  wait_until([] { return !port_answers(kPort); });
}

bool ServerProcess::alive() const {
  if (pid_ <= 0 || status_) return false;
  int raw = 0;
  if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return false;
}

std::optional<int> ServerProcess::exit_status(std::chrono::milliseconds limit) {
  wait_until([this] { return !alive(); }, limit);
  return status_;
}

bool ServerProcess::ready(std::chrono::milliseconds limit) const {
  limit = start_limit(command_, limit);
  // A Windows program's sockets may be held by Wine's server alone, outside the process;
  // the process still lives once the port answers, since a failed listen ends it at once.
  if (command_.launched() && command_.windows()) {
    wait_until([this] { return !alive() || port_answers(kPort); }, limit);
    return alive() && port_answers(kPort);
  }
  const bool listening = wait_until([this] { return !alive() || listens_on(pid_, kPort); }, limit);
  return listening && alive() && port_answers(kPort);
}

std::string ServerProcess::output(size_t length, std::chrono::milliseconds limit) const {
  std::string text;
  wait_until(
      [&] {
        text = read_file(folder_ / "server.out");
        return text.size() >= length;
      },
      limit);
  return text;
}

std::string ServerProcess::log() const {
  return read_file(folder_ / "server.err");
}

std::set<int> ServerProcess::open_descriptors() const {
  std::set<int> open;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    open.insert(std::stoi(it->path().filename().string()));
  return open;
}

int ServerProcess::descriptors() const {
  return int(open_descriptors().size());
}

bool ServerProcess::limit_descriptors(rlim_t n) const {
  rlimit lim{};
  if (::prlimit(pid_, RLIMIT_NOFILE, nullptr, &lim) != 0) return false;
  lim.rlim_cur = n;
  return ::prlimit(pid_, RLIMIT_NOFILE, &lim, nullptr) == 0;
}

bool ServerProcess::leave_descriptors(int more) const {
  // The limit caps descriptor numbers, and a new descriptor takes the lowest free number.
  const std::set<int> open = open_descriptors();
  rlim_t limit = 0;
  for (int free = 0; free < more; ++limit) free += !open.contains(int(limit));
  return limit_descriptors(limit);
}

int ServerProcess::open_connections() const {
  return testing_support::open_connections(pid_);
}

std::vector<SocketEntry> ServerProcess::sockets() const {
  std::vector<SocketEntry> entries;
  for (bool ipv6 : {false, true}) {
    std::ifstream table("/proc/" + std::to_string(pid_) + "/net/" + (ipv6 ? "tcp6" : "tcp"));
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      entries.push_back({local.substr(0, colon), std::stoi(local.substr(colon + 1), nullptr, 16),
                         state == "0A", ipv6});
    }
  }
  return entries;
}

int ServerProcess::port_connections() const {
  int n = 0;
  for (const SocketEntry& s : sockets()) n += s.local_port == kPort && !s.listening;
  return n;
}

}  // namespace testing_support
