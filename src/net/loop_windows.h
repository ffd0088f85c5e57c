// The Windows event loop: one thread, one I/O completion port, and the scheduler's fibers
// running jobs. An operation is started overlapped and its fiber parks until the port reports
// it complete. Nothing is indexed by socket: each operation in flight carries its own record,
// and an idle connection holds a zero-byte receive instead of a fiber or a buffer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "net/platform.h"
#include "net/scheduler.h"

namespace net {

class Loop;

// OVERLAPPED's bytes: <windows.h> is kept out of the headers, its macros clash with the layers
// above (DELETE, for one).
struct alignas(8) OverlappedBytes {
  unsigned char bytes[32] = {};
};

// One overlapped operation. The port hands back the address of `overlapped`, which is this
// record's; `complete` then runs on the loop with what the system reported.
struct IoOperation {
  OverlappedBytes overlapped;
  SocketHandle socket = kNoSocket;
  void (*complete)(Loop& loop, IoOperation& op) = nullptr;
  void* owner = nullptr;
  std::uint32_t bytes = 0;
  std::uint32_t error = 0;  // a Winsock or system error code, 0 on success
  // The loop that started it. A socket's completions all go to one port, so those of an
  // accept on the shared listening socket may arrive at another loop, which passes them on.
  Loop* home = nullptr;
  // Counts the operation until its completion has reached a port (see hold_while).
  std::atomic<int>* reaching_port = nullptr;
  // A send to a peer that may reset: looked at while it waits (see check_waiting_sends).
  bool send = false;
  // The error its start call failed with at once (see await_refused), or 0.
  std::uint32_t refused = 0;
  IoOperation* prev = nullptr;  // the loop's list of operations in flight
  IoOperation* next = nullptr;
};

// An idle connection's zero-byte receive: when bytes (or the end) arrive, job(ctx) starts on
// a fresh fiber; at shutdown drop(ctx) runs instead.
struct IdleWatch {
  IoOperation op;
  Job job = nullptr;
  Job drop = nullptr;
  void* ctx = nullptr;
};

class Loop {
 public:
  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // The loop running on this thread, or null.
  static Loop* current();

  // The system error that kept the loop from being set up, or 0. Such a loop must not run.
  int setup_error() const { return setup_error_; }

  // Ties a socket's completions to this loop's port and makes plain calls on it non-blocking.
  [[nodiscard]] bool add(SocketHandle socket);

  // Starts job(ctx) on a pooled fiber at the next turn of the loop; if no fiber can be had
  // then, drop(ctx) runs instead.
  void spawn(Job job, void* ctx, Job drop = nullptr) { scheduler_.spawn(job, ctx, drop); }

  // Parks the running fiber until `op`, started on `socket` and pending, completes; its bytes
  // and error are then in op. False when the loop is shutting down.
  [[nodiscard]] bool await(SocketHandle socket, IoOperation& op);
  // The same for an operation whose start call failed at once with `error`: Windows queues no
  // completion then, but Wine at times does (a TransmitFile refused with WSAECONNRESET), so
  // the fiber parks until a marker posted behind it comes round the port and op can go. op.error
  // is then `error`.
  void await_refused(SocketHandle socket, IoOperation& op, std::uint32_t error);
  // Records an operation about to start on `socket`: its completion runs op.complete on this
  // loop, also when another loop's port receives it, which may happen before the call that
  // starts it has returned. forget() takes back one whose start failed.
  void expect(SocketHandle socket, IoOperation& op);
  void forget(IoOperation& op);
  // Ties the shared listening socket to this loop's port, unless another loop's has it.
  [[nodiscard]] bool add_listener(SocketHandle socket);
  // Keeps the loop from ending while `count` is above zero: completions of other loops'
  // operations still to arrive at this port, which must be passed on before it closes.
  void hold_while(const std::atomic<int>& count) { holds_.push_back(&count); }
  // Runs job(ctx) on the loop (not a fiber) once `delay` has passed; dropped at shutdown.
  void after(std::chrono::milliseconds delay, Job job, void* ctx);

  // Starts the zero-byte receive of an idle connection.
  void watch_readable(SocketHandle socket, IdleWatch& watch);

  // Shuts down the write side, then discards input until the peer closes or kLingerTime
  // passes, and closes the socket: the peer reads our last answer instead of a reset.
  void close_lingering(SocketHandle socket);

  // Runs until stop(); then cancels what is in flight, ends every connection and returns.
  void run();
  // Callable from any thread.
  void stop();
  bool stopping() const { return scheduler_.stopping(); }

  void reschedule_current() { scheduler_.reschedule_current(); }
  Worker* running() const { return scheduler_.running(); }

 private:
  struct Lingering;

  struct Timer {
    std::chrono::steady_clock::time_point deadline;
    Job job;
    void* ctx;
  };

  void track(SocketHandle socket, IoOperation& op);
  void untrack(IoOperation& op);
  void run_timers();
  bool held() const;
  void deliver(void* overlapped, std::uint32_t bytes, std::uintptr_t key);
  static void resume_waiter(Loop& loop, IoOperation& op);
  static void idle_ready(Loop& loop, IoOperation& op);
  static void lingering_read(Loop& loop, IoOperation& op);
  void drain_lingering(Lingering& l);
  void expire_lingering();
  std::uint32_t next_timeout_ms() const;
  void check_waiting_sends();
  void begin_stop();

  void* port_ = nullptr;
  int setup_error_ = 0;
  bool winsock_started_ = false;

  Scheduler scheduler_;
  std::vector<std::unique_ptr<Lingering>> lingering_;
  std::vector<Timer> timers_;
  std::vector<const std::atomic<int>*> holds_;
  IoOperation* in_flight_ = nullptr;
  size_t in_flight_count_ = 0;
  size_t sends_in_flight_ = 0;
  std::chrono::steady_clock::time_point next_send_check_{};
  std::atomic<bool> stop_requested_{false};
};

}  // namespace net
