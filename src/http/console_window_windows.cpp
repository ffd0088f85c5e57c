#include "http/console_window.h"

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <string_view>

namespace http {

// A console opened for a double-clicked exe lists that process alone; one a terminal or a
// script runs in also lists the shell. Input redirected from a pipe or a file (Wine's tests,
// a script) is no console, so nobody could press Enter there.
void hold_own_console_window() {
  DWORD processes[2];
  if (::GetConsoleProcessList(processes, 2) != 1) return;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) return;
  std::printf("Press Enter to close this window.\n");
  std::fflush(stdout);
  ::FlushConsoleInputBuffer(input);  // a key pressed before the failure does not count
  // Line input returns once Enter is pressed; the console echoes what is typed before it.
  ::SetConsoleMode(input, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  wchar_t line[64];
  DWORD read = 0;
  while (::ReadConsoleW(input, line, DWORD(std::size(line)), &read, nullptr) && read > 0) {
    if (std::wstring_view(line, read).find_first_of(L"\r\n") != std::wstring_view::npos) break;
  }
}

}  // namespace http
