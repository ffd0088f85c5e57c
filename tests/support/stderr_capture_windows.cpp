// Standard error into a temporary file on Windows. The server writes its log lines with
// WriteFile to the process's standard error handle, and the C library writes to its descriptor
// 2, so both are pointed at the file. The writing handle may only append, so lines from other
// threads land at the end whatever is read meanwhile; reading goes through a handle of its own.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "support/stderr_capture.h"
#include "support/wait_until.h"

namespace testing_support {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::filesystem::path fresh_log_path() {
  static std::atomic<unsigned> made{0};
  return std::filesystem::temp_directory_path() /
         ("talvora-stderr-" + std::to_string(::GetCurrentProcessId()) + "-" +
          std::to_string(made++) + ".log");
}

}  // namespace

StderrCapture::StderrCapture() {
  const std::filesystem::path path = fresh_log_path();
  // Deleted once the last handle to it closes, so a crashed test leaves nothing behind.
  HANDLE writer = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (writer == INVALID_HANDLE_VALUE) return;
  HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reader == INVALID_HANDLE_VALUE) {
    ::CloseHandle(writer);
    return;
  }
  writer_ = writer;
  reader_ = reader;
  std::fflush(stderr);
  saved_handle_ = ::GetStdHandle(STD_ERROR_HANDLE);
  // Pointing descriptor 2 elsewhere closes its handle, which may be the standard one: the copy
  // is what comes back.
  saved_ = ::_dup(2);
  HANDLE for_library = nullptr;
  if (::DuplicateHandle(::GetCurrentProcess(), writer, ::GetCurrentProcess(), &for_library, 0,
                        FALSE, DUPLICATE_SAME_ACCESS)) {
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(for_library), _O_APPEND | _O_WRONLY);
    if (fd >= 0) {
      ::_dup2(fd, 2);
      ::_close(fd);
    } else {
      ::CloseHandle(for_library);
    }
  }
  ::SetStdHandle(STD_ERROR_HANDLE, writer);
  redirected_ = true;
}

StderrCapture::~StderrCapture() {
  restore();
  if (writer_) ::CloseHandle(writer_);
  if (reader_) ::CloseHandle(reader_);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::string out;
  if (!reader_) return out;
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(reader_, start, nullptr, FILE_BEGIN)) return out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(reader_, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

bool StderrCapture::wait_for(std::string_view needle, std::chrono::milliseconds limit) const {
  return wait_until([&] { return text().find(needle) != std::string::npos; }, limit);
}

void StderrCapture::restore() {
  if (!redirected_) return;
  redirected_ = false;
  std::fflush(stderr);
  if (saved_ < 0) {
    ::SetStdHandle(STD_ERROR_HANDLE, saved_handle_);
    return;
  }
  ::_dup2(saved_, 2);
  ::_close(saved_);
  saved_ = -1;
  ::SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
}

}  // namespace testing_support
