// A control for the Windows run under Wine (a measuring tool, not a product): one thread per
// connection with blocking sockets, answering every request with one file of the folder. With
// file work it does per request what our server must (CreateFileW sharing everything, the size
// and time from the handle, one ReadFile, CloseHandle) and one send of head and body; without,
// it sends the same answer kept from start-up, so the two show what Wine's file calls cost.
//
//   wine_thread_server PORT FILE [--no-files] [--by-handle]
//
// --by-handle takes the size and time with GetFileInformationByHandle, which also asks for the
// volume's serial number, instead of GetFileInformationByHandleEx as our server does.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "wine_file_work.h"

namespace {

std::wstring g_name;       // set once in main, then only read
bool g_by_handle = false;  // likewise
std::string g_fixed;       // the answer without file work, made once in main

void serve(SOCKET s, bool files) {
  char in[8192];
  size_t have = 0;
  std::string out;
  for (;;) {
    int n = ::recv(s, in + have, int(sizeof in - have), 0);
    if (n <= 0) break;
    have += size_t(n);
    // Every whole head in the buffer is one request; bodies are not expected.
    size_t head;
    while ((head = std::string_view(in, have).find("\r\n\r\n")) != std::string_view::npos) {
      head += 4;
      const std::string* answer = &g_fixed;
      if (files) {
        if (!file_answer(g_name, g_by_handle, out)) return (void)::closesocket(s);
        answer = &out;
      }
      if (::send(s, answer->data(), int(answer->size()), 0) != int(answer->size()))
        return (void)::closesocket(s);
      std::memmove(in, in + head, have - head);
      have -= head;
    }
    if (have == sizeof in) break;
  }
  ::closesocket(s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: wine_thread_server PORT FILE [--no-files] [--by-handle]\n");
    return 2;
  }
  bool files = true;
  for (int i = 3; i < argc; ++i) {
    files = files && std::strcmp(argv[i], "--no-files") != 0;
    g_by_handle = g_by_handle || std::strcmp(argv[i], "--by-handle") == 0;
  }
  if (!load_served_file(argv[2], g_by_handle, g_name, g_fixed)) return 1;
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET l = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(u_short(std::atoi(argv[1])));
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(l, SOMAXCONN) != 0) {
    std::fprintf(stderr, "cannot listen: %d\n", ::WSAGetLastError());
    return 1;
  }
  for (;;) {
    SOCKET s = ::accept(l, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    std::thread(serve, s, files).detach();
  }
}
