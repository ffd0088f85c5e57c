// The per-request file work of the Wine benchmark's control servers (measuring tools, not a
// product): what talvora-server.exe does for a small file, open, size and time from the handle,
// one read, close, and the answer's head.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string answer_head(std::uint64_t size, const FILETIME& modified) {
  SYSTEMTIME t;
  ::FileTimeToSystemTime(&modified, &t);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char head[256];
  int n = std::snprintf(head, sizeof head,
                        "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: %llu\r\n"
                        "Content-Type: text/javascript; charset=utf-8\r\n"
                        "Last-Modified: %s, %02d %s %d %02d:%02d:%02d GMT\r\n\r\n",
                        (unsigned long long)size, days[t.wDayOfWeek], t.wDay, months[t.wMonth - 1],
                        t.wYear, t.wHour, t.wMinute, t.wSecond);
  return std::string(head, size_t(n));
}

// The whole answer, read from the file now: false when it cannot be opened or read. With
// `by_handle` the size and time come from GetFileInformationByHandle, which also asks for the
// volume's serial number, instead of GetFileInformationByHandleEx as our server does.
inline bool file_answer(const std::wstring& name, bool by_handle, std::string& out) {
  HANDLE f = ::CreateFileW(name.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  FILETIME modified;
  std::uint64_t size = 0;
  bool ok;
  if (by_handle) {
    BY_HANDLE_FILE_INFORMATION info;
    ok = ::GetFileInformationByHandle(f, &info);
    modified = info.ftLastWriteTime;
    size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  } else {
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    ok = ::GetFileInformationByHandleEx(f, FileBasicInfo, &basic, sizeof basic) &&
         ::GetFileInformationByHandleEx(f, FileStandardInfo, &standard, sizeof standard);
    modified.dwLowDateTime = DWORD(basic.LastWriteTime.QuadPart);
    modified.dwHighDateTime = DWORD(basic.LastWriteTime.QuadPart >> 32);
    size = std::uint64_t(standard.EndOfFile.QuadPart);
  }
  ok = ok && size < (1u << 30);
  if (ok) {
    out = answer_head(size, modified);
    size_t at = out.size();
    out.resize(at + size);
    OVERLAPPED zero{};
    DWORD n = 0;
    ok = ::ReadFile(f, out.data() + at, DWORD(size), &n, &zero) && n == size;
  }
  ::CloseHandle(f);
  return ok;
}

// The served file's name from its command-line argument (ASCII), and its answer read once, for
// the runs without file work; says why and returns false when the file cannot be read.
inline bool load_served_file(const char* argument, bool by_handle, std::wstring& name,
                             std::string& fixed) {
  const std::string narrow = argument;
  name.assign(narrow.begin(), narrow.end());
  if (file_answer(name, by_handle, fixed)) return true;
  std::fprintf(stderr, "cannot read %s\n", argument);
  return false;
}
