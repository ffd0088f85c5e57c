// The socket calls whose form differs between Linux and macOS (socket_calls_linux.cpp,
// socket_calls_macos.cpp): sockets born non-blocking and close-on-exec, and what a send asks.
#pragma once

#include <sys/socket.h>

namespace net {

// A non-blocking, close-on-exec stream socket of `family`, or -1 with errno set.
[[nodiscard]] int open_stream_socket(int family);
// The next connection waiting on `listener`, non-blocking and close-on-exec, or -1 with errno.
[[nodiscard]] int accept_connection(int listener);
// The call accept_connection makes, as its failures name it.
extern const char* const kAcceptCall;

// The Linux build over kqueue is built with TALVORA_SOCKETS_AS_ON_MACOS: its sockets do
// without what Linux has and macOS lacks (MSG_MORE here, POLLRDHUP in the stream), so that its
// tests run what macOS relies on.
#ifdef TALVORA_SOCKETS_AS_ON_MACOS
inline constexpr bool kSocketsAsOnMacos = true;
#else
inline constexpr bool kSocketsAsOnMacos = false;
#endif

// Linux holds a partial segment back while MSG_MORE says more follows, and MSG_NOSIGNAL keeps
// a send to a reset peer from raising SIGPIPE. macOS has neither (its sockets carry
// SO_NOSIGPIPE instead), so the stream holds such bytes itself to send with what follows.
#if defined(MSG_MORE)
inline constexpr bool kKernelHoldsPartialSends = !kSocketsAsOnMacos;
inline constexpr int kSendMore = kSocketsAsOnMacos ? 0 : MSG_MORE;
#else
inline constexpr bool kKernelHoldsPartialSends = false;
inline constexpr int kSendMore = 0;
#endif
#if defined(MSG_NOSIGNAL) && !defined(__APPLE__)
inline constexpr int kSendNoSignal = MSG_NOSIGNAL;
#else
inline constexpr int kSendNoSignal = 0;
#endif

}  // namespace net
