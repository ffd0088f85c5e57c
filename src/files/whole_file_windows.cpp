// Reading the page whole on Windows, opened as the file responder opens files: shared, so the
// build can be exported again while a request reads it, and with backup semantics, so a
// directory in the page's place opens and the failure comes from the read, as on POSIX.
#include <windows.h>

#include <cstdint>

#include "files/whole_file.h"
#include "files/wide_text_windows.h"

namespace files {

namespace {

std::string failure(const char* operation, const char* path, std::uint32_t code) {
  return std::string(operation) + " " + path + ": " + system_message(code);
}

}  // namespace

std::string read_whole_file(const char* path, std::string& contents) {
  std::optional<std::wstring> name = to_utf16(path);
  if (!name) return failure("open", path, ERROR_INVALID_NAME);
  HANDLE file = ::CreateFileW(
      name->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure("open", path, ::GetLastError());
  std::string result;
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
      result = failure("read", path, ::GetLastError());
      break;
    }
    if (n == 0) break;
    contents.append(chunk, n);
  }
  ::CloseHandle(file);
  return result;
}

}  // namespace files
