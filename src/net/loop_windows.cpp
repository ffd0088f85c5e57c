// The event loop over an I/O completion port: operations in flight, idle and lingering
// connections, timers; the fibers are the scheduler's.
#include <windows.h>
#include <winsock2.h>

#include <algorithm>

#include "net/loop.h"

namespace net {

static_assert(sizeof(OverlappedBytes) == sizeof(OVERLAPPED));
static_assert(alignof(OverlappedBytes) >= alignof(OVERLAPPED));

namespace {

thread_local Loop* t_current = nullptr;

// How often sends still waiting are looked at (see check_waiting_sends).
constexpr auto kSendCheckInterval = std::chrono::seconds(1);
constexpr ULONG kCompletionsPerWait = 256;
// The completion key of await_refused's marker; the loop's own sockets and wake-ups use 0.
constexpr ULONG_PTR kRefusedMarker = 1;

OVERLAPPED* overlapped_of(IoOperation& op) {
  return reinterpret_cast<OVERLAPPED*>(&op.overlapped);
}

// The Winsock error an operation ended with; the port reports only the NTSTATUS.
std::uint32_t operation_error(IoOperation& op) {
  OVERLAPPED* ov = overlapped_of(op);
  if (ov->Internal == 0) return 0;
  DWORD bytes = 0;
  DWORD flags = 0;
  if (::WSAGetOverlappedResult(op.socket, ov, &bytes, FALSE, &flags)) return 0;
  return std::uint32_t(::WSAGetLastError());
}

}  // namespace

struct Loop::Lingering {
  IoOperation op;
  std::chrono::steady_clock::time_point deadline;
  bool open = true;
  bool reading = false;
  char sink[16384];
};

Loop* Loop::current() {
  return t_current;
}

Loop::Loop() {
  WSADATA data;
  if (int err = ::WSAStartup(MAKEWORD(2, 2), &data)) {
    setup_error_ = err;
    return;
  }
  winsock_started_ = true;
  port_ = ::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (!port_) setup_error_ = int(::GetLastError());
}

Loop::~Loop() {
  if (port_) ::CloseHandle(port_);
  if (winsock_started_) ::WSACleanup();
}

bool Loop::add(SocketHandle socket) {
  u_long non_blocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return false;
  return ::CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), port_, 0, 0) == port_;
}

void Loop::expect(SocketHandle socket, IoOperation& op) {
  track(socket, op);
}

void Loop::forget(IoOperation& op) {
  untrack(op);
}

bool Loop::add_listener(SocketHandle socket) {
  if (::CreateIoCompletionPort(reinterpret_cast<HANDLE>(socket), port_, 0, 0) == port_) return true;
  return ::GetLastError() == ERROR_INVALID_PARAMETER;  // already another loop's
}

void Loop::after(std::chrono::milliseconds delay, Job job, void* ctx) {
  timers_.push_back({std::chrono::steady_clock::now() + delay, job, ctx});
}

void Loop::run_timers() {
  auto now = std::chrono::steady_clock::now();
  std::vector<Timer> due;
  std::erase_if(timers_, [&](const Timer& t) {
    if (t.deadline > now && !stopping()) return false;
    if (!stopping()) due.push_back(t);
    return true;
  });
  for (const Timer& t : due) t.job(t.ctx);
}

bool Loop::held() const {
  return std::any_of(holds_.begin(), holds_.end(),
                     [](const std::atomic<int>* c) { return c->load() > 0; });
}

void Loop::track(SocketHandle socket, IoOperation& op) {
  op.home = this;
  op.socket = socket;
  op.prev = nullptr;
  op.next = in_flight_;
  if (in_flight_) in_flight_->prev = &op;
  in_flight_ = &op;
  ++in_flight_count_;
  sends_in_flight_ += op.send;
}

void Loop::untrack(IoOperation& op) {
  (op.prev ? op.prev->next : in_flight_) = op.next;
  if (op.next) op.next->prev = op.prev;
  op.prev = op.next = nullptr;
  --in_flight_count_;
  sends_in_flight_ -= op.send;
}

void Loop::deliver(void* overlapped, std::uint32_t bytes, std::uintptr_t key) {
  // The wake-up posted by stop() carries no operation.
  if (!overlapped) return;
  auto& op = *reinterpret_cast<IoOperation*>(overlapped);
  if (op.refused) {
    // Only the marker ends the wait: a completion queued in spite of the refusal came first.
    if (key != kRefusedMarker) return;
    untrack(op);
    op.error = op.refused;
    op.complete(*this, op);
    return;
  }
  if (op.reaching_port) op.reaching_port->fetch_sub(1);
  op.reaching_port = nullptr;
  if (op.home != this) {
    // The status the system wrote into the OVERLAPPED travels with it.
    ::PostQueuedCompletionStatus(op.home->port_, bytes, 0, overlapped_of(op));
    return;
  }
  untrack(op);
  op.bytes = bytes;
  op.error = operation_error(op);
  op.complete(*this, op);
}

bool Loop::await(SocketHandle socket, IoOperation& op) {
  track(socket, op);
  // Cancelled at once when the loop is already stopping; the completion still has to arrive,
  // as op lives on this fiber's stack.
  if (stopping()) ::CancelIoEx(reinterpret_cast<HANDLE>(socket), overlapped_of(op));
  op.owner = scheduler_.running();
  op.complete = resume_waiter;
  scheduler_.suspend_running();
  return !stopping();
}

void Loop::await_refused(SocketHandle socket, IoOperation& op, std::uint32_t error) {
  op.refused = error;
  track(socket, op);
  op.owner = scheduler_.running();
  op.complete = resume_waiter;
  // The port hands out packets in order, so whatever was queued for op is taken before this.
  while (!::PostQueuedCompletionStatus(port_, 0, kRefusedMarker, overlapped_of(op)))
    scheduler_.reschedule_current();
  scheduler_.suspend_running();
}

void Loop::resume_waiter(Loop& loop, IoOperation& op) {
  loop.scheduler_.make_ready(static_cast<Worker*>(op.owner));
}

void Loop::watch_readable(SocketHandle socket, IdleWatch& watch) {
  IoOperation& op = watch.op;
  op = IoOperation{};
  op.owner = &watch;
  op.complete = idle_ready;
  char nothing = 0;
  WSABUF buffer{0, &nothing};
  DWORD flags = 0;
  track(socket, op);
  if (::WSARecv(socket, &buffer, 1, nullptr, &flags, overlapped_of(op), nullptr) == 0 ||
      ::WSAGetLastError() == WSA_IO_PENDING) {
    if (stopping()) ::CancelIoEx(reinterpret_cast<HANDLE>(socket), overlapped_of(op));
    return;
  }
  // No completion will come: let the job find out what is wrong with the connection.
  untrack(op);
  stopping() ? watch.drop(watch.ctx) : spawn(watch.job, watch.ctx, watch.drop);
}

void Loop::idle_ready(Loop& loop, IoOperation& op) {
  auto& watch = *static_cast<IdleWatch*>(op.owner);
  if (loop.stopping()) {
    if (watch.drop) watch.drop(watch.ctx);
    return;
  }
  loop.spawn(watch.job, watch.ctx, watch.drop);
}

void Loop::close_lingering(SocketHandle socket) {
  ::shutdown(socket, SD_SEND);
  if (stopping()) {
    ::closesocket(socket);
    return;
  }
  auto l = std::make_unique<Lingering>();
  l->op.socket = socket;
  l->op.owner = l.get();
  l->op.complete = lingering_read;
  l->deadline = std::chrono::steady_clock::now() + kLingerTime;
  Lingering& record = *l;
  lingering_.push_back(std::move(l));
  drain_lingering(record);
}

void Loop::drain_lingering(Lingering& l) {
  WSABUF buffer{sizeof l.sink, l.sink};
  DWORD flags = 0;
  SocketHandle socket = l.op.socket;
  track(socket, l.op);
  if (::WSARecv(socket, &buffer, 1, nullptr, &flags, overlapped_of(l.op), nullptr) == 0 ||
      ::WSAGetLastError() == WSA_IO_PENDING) {
    l.reading = true;
    return;
  }
  untrack(l.op);
  l.reading = false;
  l.open = false;
  ::closesocket(socket);
}

void Loop::lingering_read(Loop& loop, IoOperation& op) {
  auto& l = *static_cast<Lingering*>(op.owner);
  l.reading = false;
  if (l.open && op.error == 0 && op.bytes > 0) {
    loop.drain_lingering(l);
    return;
  }
  if (l.open) ::closesocket(op.socket);
  l.open = false;
}

// Closing a socket completes its pending receive as aborted; the record goes only after that.
void Loop::expire_lingering() {
  auto now = std::chrono::steady_clock::now();
  for (auto& l : lingering_) {
    if (l->open && (l->deadline <= now || stopping())) {
      l->open = false;
      ::closesocket(l->op.socket);
    }
  }
  std::erase_if(lingering_, [](const auto& l) { return !l->open && !l->reading; });
}

// Windows completes a send with an error once its peer resets the connection. Wine at times
// leaves a TransmitFile waiting for good instead, which would hold its connection's fiber and
// file until shutdown, while the socket itself reports the reset as POLLERR. So once a second
// a waiting send whose socket reports an error is cancelled, which completes it as aborted.
// POLLHUP alone is left alone: Windows also reports it for a peer that only stopped sending.
void Loop::check_waiting_sends() {
  const auto now = std::chrono::steady_clock::now();
  if (sends_in_flight_ == 0 || now < next_send_check_) return;
  next_send_check_ = now + kSendCheckInterval;
  for (IoOperation* op = in_flight_; op; op = op->next) {
    if (!op->send) continue;
    WSAPOLLFD state{op->socket, POLLWRNORM, 0};
    if (::WSAPoll(&state, 1, 0) == 1 && (state.revents & POLLERR))
      ::CancelIoEx(reinterpret_cast<HANDLE>(op->socket), overlapped_of(*op));
  }
}

std::uint32_t Loop::next_timeout_ms() const {
  auto next = std::chrono::steady_clock::time_point::max();
  if (sends_in_flight_ > 0) next = next_send_check_;
  for (const auto& l : lingering_)
    if (l->open) next = std::min(next, l->deadline);
  for (const Timer& t : timers_) next = std::min(next, t.deadline);
  // Completions still to be passed on at shutdown arrive at another port; this only bounds
  // the wait for them.
  if (stopping() && held())
    next = std::min(next, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  if (next == std::chrono::steady_clock::time_point::max()) return INFINITE;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
  return std::uint32_t(std::max<std::int64_t>(0, wait.count()));
}

void Loop::begin_stop() {
  scheduler_.begin_stopping();
  for (IoOperation* op = in_flight_; op; op = op->next)
    ::CancelIoEx(reinterpret_cast<HANDLE>(op->socket), overlapped_of(*op));
  expire_lingering();
}

void Loop::run() {
  if (!scheduler_.enter()) return;
  t_current = this;
  OVERLAPPED_ENTRY entries[kCompletionsPerWait];
  for (;;) {
    scheduler_.run_ready();
    if (stop_requested_.load(std::memory_order_acquire) && !stopping()) begin_stop();
    if (stopping() && scheduler_.idle() && in_flight_count_ == 0 && !held()) break;
    DWORD timeout = scheduler_.has_queued() ? 0 : next_timeout_ms();
    ULONG n = 0;
    if (::GetQueuedCompletionStatusEx(port_, entries, kCompletionsPerWait, &n, timeout, FALSE)) {
      for (ULONG i = 0; i < n; ++i)
        deliver(entries[i].lpOverlapped, entries[i].dwNumberOfBytesTransferred,
                entries[i].lpCompletionKey);
    }
    expire_lingering();
    check_waiting_sends();
    run_timers();
  }
  scheduler_.leave();
  t_current = nullptr;
}

void Loop::stop() {
  stop_requested_.store(true, std::memory_order_release);
  ::PostQueuedCompletionStatus(port_, 0, 0, nullptr);
}

}  // namespace net
