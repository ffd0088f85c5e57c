// Opens many keep-alive connections to a local server, sends one request on each and reads
// its answer, then holds them all open so the server's memory per idle connection can be read.
//
//   talvora_idle_clients PORT COUNT PATH [HOLD_SECONDS]
//
// Prints "ready opened=N ok=N failed=N" once every connection has had its answer, then holds
// until it is sent SIGTERM or HOLD_SECONDS (default 120) pass, and exits 0. "failed" counts
// connections that could not be opened or whose answer was not a whole 2xx.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t content_length(std::string_view head) {
  for (std::string_view field : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    std::size_t at = head.find(field);
    if (at == std::string_view::npos) continue;
    std::size_t length = 0;
    const char* digits = head.data() + at + field.size();
    std::from_chars(digits, head.data() + head.size(), length);
    return length;
  }
  return 0;
}

// Sends the request and reads one whole answer; its status, or 0 when that failed.
int exchange(int fd, std::string_view request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return 0;
  std::string got;
  char buf[16384];
  std::size_t total = std::string::npos;
  while (got.size() < total) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    got.append(buf, std::size_t(n));
    if (total == std::string::npos) {
      std::size_t head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos)
        total = head_end + 4 + content_length(got.substr(0, head_end));
    }
  }
  if (got.size() != total || got.size() < 12) return 0;
  int status = 0;
  std::from_chars(got.data() + 9, got.data() + 12, status);
  return status;
}

void end_holding(int) {
  ::_exit(0);
}

void raise_descriptor_limit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT COUNT PATH [HOLD_SECONDS]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  int count = std::atoi(argv[2]);
  std::string path = argv[3];
  unsigned hold = argc > 4 ? unsigned(std::atoi(argv[4])) : 120;
  raise_descriptor_limit();

  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] + "\r\n\r\n";
  std::vector<int> open;
  open.reserve(std::size_t(count));
  int ok = 0, failed = 0;
  for (int i = 0; i < count; ++i) {
    int fd = connect_to(port);
    if (fd < 0) {
      ++failed;
      continue;
    }
    open.push_back(fd);
    int status = exchange(fd, request);
    if (status >= 200 && status < 300)
      ++ok;
    else
      ++failed;
  }
  std::printf("ready opened=%zu ok=%d failed=%d\n", open.size(), ok, failed);
  std::fflush(stdout);

  // Held until the caller has read the server's memory; the kernel closes them all at exit.
  ::signal(SIGTERM, end_holding);
  ::signal(SIGALRM, end_holding);
  ::alarm(hold);
  for (;;) ::pause();
}
