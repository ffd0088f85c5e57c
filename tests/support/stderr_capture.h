// This process's standard error taken into a file, for tests of the server's log lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace testing_support {

// Redirects standard error into a temporary file for the life of the object.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What was written so far.
  std::string text() const;
  // Waits until `needle` shows up, for lines a server writes from its own threads.
  bool wait_for(std::string_view needle,
                std::chrono::milliseconds limit = std::chrono::seconds(3)) const;
  // Standard error goes back where it went before; what was captured stays readable.
  void restore();

 private:
#ifdef _WIN32
  void* writer_ = nullptr;        // HANDLE, opened to append only
  void* reader_ = nullptr;        // HANDLE of its own, with a file position of its own
  void* saved_handle_ = nullptr;  // the standard error handle before
  bool redirected_ = false;
#else
  std::FILE* file_;
#endif
  int saved_ = -1;  // the C library's descriptor 2 before
};

}  // namespace testing_support
