// How the system names a socket and an open file. On Linux both are descriptors; on Windows a
// socket is a SOCKET and a file a HANDLE, neither a small integer, so nothing may be indexed
// by them there.
#pragma once

#include <cstdint>

namespace net {

#ifdef _WIN32
using SocketHandle = std::uintptr_t;                         // SOCKET
using FileHandle = void*;                                    // HANDLE
inline constexpr SocketHandle kNoSocket = ~SocketHandle(0);  // INVALID_SOCKET
#else
using SocketHandle = int;
using FileHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

}  // namespace net
