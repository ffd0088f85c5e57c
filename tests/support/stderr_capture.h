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
  std::FILE* file_;
  int saved_ = -1;
};

}  // namespace testing_support
