// Heap allocations per keep-alive static-file request, counted by replacing the global
// operator new and delete. An in-process server answers one warmed-up connection; every
// allocation on any thread while the requests run is counted. TALVORA_ALLOC_TRACE=N prints
// the call stacks of the first N counted allocations (pipe through c++filt). Read the counts
// from a plain build: a sanitizer's runtime takes over some of operator new's callers.
#include <benchmark/benchmark.h>
#include <execinfo.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "files/file_responder.h"
#include "files/opened_file.h"
#include "http/request.h"
#include "http/router.h"
#include "http/server.h"

namespace {

// The counters have to be global: operator new has no context to reach anything else.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocation_count{0};
std::atomic<std::uint64_t> allocated_bytes{0};
std::atomic<int> traces_left{0};
thread_local bool inside_trace = false;

void trace_allocation(std::size_t size) {
  if (inside_trace || traces_left.load(std::memory_order_relaxed) <= 0) return;
  if (traces_left.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
  inside_trace = true;
  char line[64];
  auto [end, ec] = std::to_chars(line, line + sizeof line, size);
  std::string_view label = " bytes allocated at:\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line, size_t(end - line));
  n = ::write(STDERR_FILENO, label.data(), label.size());
  void* frames[24];
  int depth = ::backtrace(frames, 24);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  inside_trace = false;
}

void note_allocation(std::size_t size) {
  if (!counting.load(std::memory_order_relaxed)) return;
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  trace_allocation(size);
}

void* allocate(std::size_t size) {
  note_allocation(size);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  note_allocation(size);
  std::size_t a = std::size_t(align);
  std::size_t rounded = (size + a - 1) / a * a;
  if (void* p = std::aligned_alloc(a, rounded ? rounded : a)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The array and nothrow forms of the standard library forward to these.
void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace {

constexpr std::size_t kScriptSize = 5000;

// The server's working directory: templates/Talvora.js under a fresh folder, entered so that
// paths have the program's own lengths (which decide whether a string fits inline).
struct Fixture {
  std::filesystem::path root;
  std::string folder = "templates";
  std::string script = "templates/Talvora.js";

  Fixture() {
    std::string made = (std::filesystem::temp_directory_path() / "talvora-allocs-XXXXXX").string();
    if (!::mkdtemp(made.data())) std::abort();
    root = made;
    std::filesystem::create_directory(root / folder);
    std::filesystem::current_path(root);
    std::string body(kScriptSize, ';');
    int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, body.data(), body.size()) != ssize_t(body.size())) std::abort();
    ::close(fd);
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::current_path(root.parent_path(), ignored);
    std::filesystem::remove_all(root, ignored);
  }
};

// Made before any server starts and only read afterwards.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The file responder alone, given the file's path.
void serve_script(http::ResponseWriter& w, const http::Request& r) {
  files::serve_file(w, r, fixture().script);
}

// What the program's static-file handler does: the name mapped into the folder and served.
void serve_like_program(http::ResponseWriter& w, const http::Request& r) {
  std::string_view relative = r.path;
  if (relative.starts_with('/')) relative.remove_prefix(1);
  files::serve_from_folder(w, r, fixture().folder, relative,
                           [](const files::OpenedFile& file) { return !file.missing(); });
}

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A keep-alive client that allocates nothing: one request out, one whole answer in.
class Client {
 public:
  explicit Client(int port) : fd_(connect_to(port)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // The answer's status, or 0 when the exchange failed.
  int exchange(std::string_view request) {
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
      return 0;
    std::size_t filled = 0;
    std::size_t head_end = std::string_view::npos;
    std::size_t total = 0;
    for (;;) {
      if (filled == sizeof buf_) return 0;
      ssize_t n = ::recv(fd_, buf_ + filled, sizeof buf_ - filled, 0);
      if (n <= 0) return 0;
      filled += std::size_t(n);
      std::string_view got(buf_, filled);
      if (head_end == std::string_view::npos) {
        head_end = got.find("\r\n\r\n");
        if (head_end == std::string_view::npos) continue;
        head_end += 4;
        total = head_end + content_length(got.substr(0, head_end));
      }
      if (filled >= total) break;
    }
    int status = 0;
    std::from_chars(buf_ + 9, buf_ + 12, status);
    return filled == total ? status : 0;
  }

 private:
  static std::size_t content_length(std::string_view head) {
    constexpr std::string_view kField = "\r\nContent-Length: ";
    std::size_t at = head.find(kField);
    if (at == std::string_view::npos) return 0;
    std::size_t length = 0;
    const char* digits = head.data() + at + kField.size();
    std::from_chars(digits, head.data() + head.size(), length);
    return length;
  }

  int fd_;
  char buf_[16384];
};

constexpr int kWarmUpRequests = 200;

constexpr std::string_view kWholeFile = "GET /Talvora.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr std::string_view kOneRange =
    "GET /Talvora.js HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=1000-2023\r\n\r\n";

void allocations_per_request(benchmark::State& state, http::Handler handler,
                             std::string_view request, int status) {
  fixture();
  http::Router router;
  router.handle("/Talvora.js", handler);
  http::Server server;
  if (std::string failure = server.listen("127.0.0.1:0"); !failure.empty())
    return state.SkipWithError(failure.c_str());
  std::string serve_failure;
  std::thread serving([&] { serve_failure = server.serve(router, 1); });

  Client client(server.port());
  bool ok = client.connected();
  for (int i = 0; ok && i < kWarmUpRequests; ++i) ok = client.exchange(request) == status;

  const char* trace = std::getenv("TALVORA_ALLOC_TRACE");
  traces_left = trace ? std::atoi(trace) : 0;
  allocation_count = 0;
  allocated_bytes = 0;
  counting = true;
  for (auto _ : state) {
    if (ok) ok = client.exchange(request) == status;
  }
  counting = false;

  server.stop();
  serving.join();
  if (!serve_failure.empty()) return state.SkipWithError(serve_failure.c_str());
  if (!ok) return state.SkipWithError("a request was not answered in full as expected");
  double requests = double(state.iterations());
  state.counters["allocs_per_request"] = double(allocation_count) / requests;
  state.counters["bytes_per_request"] = double(allocated_bytes) / requests;
}

BENCHMARK_CAPTURE(allocations_per_request, serve_file, serve_script, kWholeFile, 200)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(allocations_per_request, static_file_handler_steps, serve_like_program,
                  kWholeFile, 200)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// A range answer builds its Content-Range and range list per request.
BENCHMARK_CAPTURE(allocations_per_request, one_range, serve_script, kOneRange, 206)
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // backtrace() loads its unwinder on first use, which allocates: do it before counting.
  void* frame;
  ::backtrace(&frame, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
