// Blocking-style I/O on non-blocking descriptors: each call parks the fiber on EAGAIN.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string_view>

namespace net {

// Reads what is available (at least one byte, waiting if needed). 0 at end of stream, -1 on
// error with errno set.
ssize_t read_some(int fd, void* buf, size_t len);

// Writes everything; false when the peer is gone. `more` hints that further data follows
// (MSG_MORE), so a header block and the body after it leave in one segment.
bool write_all(int fd, std::string_view data, bool more = false);
bool writev_all(int fd, iovec* iov, int count, bool more = false);

// Whether the peer has closed or reset the connection, so nobody will read what is sent.
// Reads nothing and never waits: bytes the peer sent before (a pipelined request) stay unread.
bool peer_gone(int fd);

enum class SendFile { ok, file_ended, peer_failed };

// Sends exactly `length` bytes of file_fd from `offset`.
SendFile send_file(int sock_fd, int file_fd, std::uint64_t offset, std::uint64_t length);

}  // namespace net
