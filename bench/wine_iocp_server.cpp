// A control for the Windows run under Wine (a measuring tool, not a product): an I/O
// completion port server answering every request with one file of the folder, with the same
// file work as wine_thread_server.cpp, so the two together tell what Wine's overlapped I/O
// costs against its blocking calls, and the options tell which of our server's choices cost
// what under Wine:
//
//   wine_iocp_server PORT FILE [--no-files] [--threads N] [--port-each] [--zero-byte] [--skip]
//                    [--by-handle]
//
//   --threads N   threads taking completions (default 2)
//   --port-each   a port per thread, connections spread over them as our server does; the
//                 default is one port all threads wait on
//   --zero-byte   between requests a zero-byte receive, then a non-blocking recv of what
//                 arrived, as our server waits for an idle connection; the default posts a
//                 receive with a buffer
//   --skip        no completion is queued for an operation that finishes at once
//                 (FILE_SKIP_COMPLETION_PORT_ON_SUCCESS)
//   --by-handle   the size and time from GetFileInformationByHandle, as wine_thread_server's
//                 option of that name
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wine_file_work.h"

namespace {

struct Options {
  bool files = true;
  int threads = 2;
  bool port_each = false;
  bool zero_byte = false;
  bool skip = false;
};

Options g_options;         // set once in main, then only read
std::wstring g_name;       // likewise
bool g_by_handle = false;  // likewise
std::string g_fixed;       // the answer without file work, made once in main
std::vector<HANDLE> g_ports;
SOCKET g_listener = INVALID_SOCKET;
std::atomic<unsigned> g_next_port{0};

enum class Kind { accept, receive, send };

struct Operation {
  OVERLAPPED ov{};
  Kind kind;
};

struct Connection {
  SOCKET s = INVALID_SOCKET;
  Operation receive{{}, Kind::receive};
  Operation send{{}, Kind::send};
  char in[8192];
  size_t have = 0;
  bool waiting_zero = false;  // the receive in flight is a zero-byte one
  std::string out;
};

struct Accept {
  Operation op{{}, Kind::accept};
  SOCKET s = INVALID_SOCKET;
  char addresses[2 * (sizeof(sockaddr_storage) + 16)];
};

void finish(Connection* c) {
  ::closesocket(c->s);
  delete c;
}

void on_received(Connection* c, DWORD bytes);
void on_sent(Connection* c);

// Waits for the next request: a receive into the buffer, or a zero-byte one.
void receive(Connection* c) {
  for (;;) {
    c->receive.ov = OVERLAPPED{};
    c->waiting_zero = g_options.zero_byte;
    WSABUF b{g_options.zero_byte ? 0 : ULONG(sizeof c->in - c->have), c->in + c->have};
    DWORD flags = 0;
    DWORD got = 0;
    int r = ::WSARecv(c->s, &b, 1, &got, &flags, &c->receive.ov, nullptr);
    if (r != 0) {
      if (::WSAGetLastError() != WSA_IO_PENDING) return finish(c);
      return;
    }
    if (!g_options.skip) return;  // the completion is queued all the same
    if (!g_options.zero_byte) return on_received(c, got);
    // A zero-byte receive that finished at once: what arrived is read below.
    c->waiting_zero = false;
    int n = ::recv(c->s, c->in + c->have, int(sizeof c->in - c->have), 0);
    if (n > 0) return on_received(c, DWORD(n));
    if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return finish(c);
  }
}

void send_answer(Connection* c) {
  const std::string* answer = &g_fixed;
  if (g_options.files) {
    if (!file_answer(g_name, g_by_handle, c->out)) return finish(c);
    answer = &c->out;
  }
  c->send.ov = OVERLAPPED{};
  WSABUF b{ULONG(answer->size()), const_cast<char*>(answer->data())};
  DWORD sent = 0;
  int r = ::WSASend(c->s, &b, 1, &sent, 0, &c->send.ov, nullptr);
  if (r != 0 && ::WSAGetLastError() != WSA_IO_PENDING) return finish(c);
  if (r == 0 && g_options.skip) on_sent(c);
}

void on_received(Connection* c, DWORD bytes) {
  if (c->waiting_zero) {
    c->waiting_zero = false;
    int n = ::recv(c->s, c->in + c->have, int(sizeof c->in - c->have), 0);
    if (n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK)) return finish(c);
    if (n < 0) return receive(c);
    bytes = DWORD(n);
  } else if (bytes == 0) {
    return finish(c);
  }
  c->have += bytes;
  size_t head = std::string_view(c->in, c->have).find("\r\n\r\n");
  if (head == std::string_view::npos) return c->have == sizeof c->in ? finish(c) : receive(c);
  std::memmove(c->in, c->in + head + 4, c->have - head - 4);
  c->have -= head + 4;
  send_answer(c);
}

// Pipelined requests are not expected: one answer, then the next wait.
void on_sent(Connection* c) {
  if (!g_options.zero_byte) return receive(c);
  int n = ::recv(c->s, c->in + c->have, int(sizeof c->in - c->have), 0);
  if (n > 0) return on_received(c, DWORD(n));
  if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return finish(c);
  receive(c);
}

void post_accept(Accept* a) {
  a->s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  a->op.ov = OVERLAPPED{};
  DWORD got = 0;
  const DWORD room = sizeof(sockaddr_storage) + 16;
  if (!::AcceptEx(g_listener, a->s, a->addresses, 0, room, room, &got, &a->op.ov) &&
      ::WSAGetLastError() != ERROR_IO_PENDING)
    std::fprintf(stderr, "AcceptEx: %d\n", ::WSAGetLastError());
}

void on_accepted(Accept* a) {
  auto* c = new Connection;
  c->s = a->s;
  post_accept(a);
  ::setsockopt(c->s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
               reinterpret_cast<const char*>(&g_listener), sizeof g_listener);
  BOOL one = TRUE;
  ::setsockopt(c->s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  u_long non_blocking = 1;
  ::ioctlsocket(c->s, FIONBIO, &non_blocking);
  HANDLE port = g_ports[g_next_port++ % g_ports.size()];
  ::CreateIoCompletionPort(reinterpret_cast<HANDLE>(c->s), port, ULONG_PTR(c), 0);
  if (g_options.skip)
    ::SetFileCompletionNotificationModes(reinterpret_cast<HANDLE>(c->s),
                                         FILE_SKIP_COMPLETION_PORT_ON_SUCCESS);
  receive(c);
}

void take_completions(HANDLE port) {
  OVERLAPPED_ENTRY entries[64];
  for (;;) {
    ULONG n = 0;
    if (!::GetQueuedCompletionStatusEx(port, entries, 64, &n, INFINITE, FALSE)) continue;
    for (ULONG i = 0; i < n; ++i) {
      auto* op = reinterpret_cast<Operation*>(entries[i].lpOverlapped);
      DWORD bytes = entries[i].dwNumberOfBytesTransferred;
      bool failed = entries[i].lpOverlapped->Internal != 0;
      if (op->kind == Kind::accept) {
        on_accepted(reinterpret_cast<Accept*>(op));
        continue;
      }
      auto* c = reinterpret_cast<Connection*>(entries[i].lpCompletionKey);
      if (failed) {
        // The other operation of the connection is never in flight at the same time.
        finish(c);
      } else if (op->kind == Kind::receive) {
        on_received(c, bytes);
      } else {
        on_sent(c);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: wine_iocp_server PORT FILE [--no-files] [--threads N] [--port-each] "
                 "[--zero-byte] [--skip] [--by-handle]\n");
    return 2;
  }
  for (int i = 3; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--no-files") g_options.files = false;
    if (a == "--port-each") g_options.port_each = true;
    if (a == "--zero-byte") g_options.zero_byte = true;
    if (a == "--skip") g_options.skip = true;
    if (a == "--by-handle") g_by_handle = true;
    if (a == "--threads" && i + 1 < argc) g_options.threads = std::atoi(argv[++i]);
  }
  if (!load_served_file(argv[2], g_by_handle, g_name, g_fixed)) return 1;
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  g_listener = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(u_short(std::atoi(argv[1])));
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(g_listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(g_listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "cannot listen: %d\n", ::WSAGetLastError());
    return 1;
  }
  int ports = g_options.port_each ? g_options.threads : 1;
  for (int i = 0; i < ports; ++i)
    g_ports.push_back(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0));
  ::CreateIoCompletionPort(reinterpret_cast<HANDLE>(g_listener), g_ports[0], 0, 0);
  for (int i = 0; i < 32; ++i) post_accept(new Accept);
  std::vector<std::thread> threads;
  for (int i = 1; i < g_options.threads; ++i)
    threads.emplace_back(take_completions, g_ports[size_t(i) % g_ports.size()]);
  take_completions(g_ports[0]);
}
