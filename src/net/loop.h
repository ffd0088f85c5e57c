// The event loop of this system: a readiness loop over a poller on Linux and macOS
// (loop_posix.h), a completion loop over an I/O completion port on Windows (loop_windows.h).
// Both run their fibers through the same Scheduler. What each keeps besides is its own; what
// every loop offers the code around it is the EventLoop contract below.
#pragma once

#include <chrono>
#include <concepts>
#include <type_traits>

#include "net/platform.h"
#include "net/scheduler.h"

namespace net {

// How long close_lingering discards a peer's input before it closes the socket anyway.
inline constexpr auto kLingerTime = std::chrono::seconds(1);

}  // namespace net

#ifdef _WIN32
#include "net/loop_windows.h"
#else
#include "net/loop_posix.h"
#endif

namespace net {

// What every loop must offer, whatever its backend: one per thread, found with current();
// sockets tied to it; jobs started on its fibers; lingering closes; running until stopped from
// any thread; and the running fiber's hand-back to the loop. A loop is neither copied nor
// moved, since its fibers and the system hold its address.
template <typename L>
concept EventLoop = requires(L& loop, const L& seen, SocketHandle socket, Job job, void* ctx) {
  { L::current() } -> std::same_as<L*>;
  { seen.setup_error() } -> std::same_as<int>;
  { loop.add(socket) } -> std::same_as<bool>;
  loop.spawn(job, ctx);
  loop.spawn(job, ctx, job);
  loop.close_lingering(socket);
  loop.run();
  loop.stop();
  { seen.stopping() } -> std::same_as<bool>;
  loop.reschedule_current();
  { seen.running() } -> std::same_as<Worker*>;
}
&&std::is_default_constructible_v<L> && !std::is_copy_constructible_v<L> &&
    !std::is_move_constructible_v<L>;

static_assert(EventLoop<Loop>, "this system's loop must offer what every loop does (EventLoop)");

}  // namespace net
