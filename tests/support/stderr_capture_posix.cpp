/*
 * Points descriptor 2 at a temporary file, which can be read while writing goes on, until the
 * saved descriptor is put back.
 */
#include "support/stderr_capture.h"

#include <unistd.h>

#include "support/wait_until.h"

namespace testing_support {

StderrCapture::StderrCapture() : file_(std::tmpfile()) {
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  if (file_) ::dup2(::fileno(file_), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  restore();
  if (file_) std::fclose(file_);
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::string out;
  if (!file_) return out;
  char buf[4096];
  ssize_t n;
  // Descriptor 2 shares this file's offset; pread leaves it alone, so the next write still lands
  // at the end.
  for (off_t at = 0; (n = ::pread(::fileno(file_), buf, sizeof buf, at)) > 0; at += n)
    out.append(buf, size_t(n));
  return out;
}

bool StderrCapture::wait_for(std::string_view needle, std::chrono::milliseconds limit) const {
  return wait_until([&] { return text().find(needle) != std::string::npos; }, limit);
}

void StderrCapture::restore() {
  // Already restored: the destructor's call after an explicit one stops here.
  if (saved_ < 0) return;
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  saved_ = -1;
}

}  // namespace testing_support
