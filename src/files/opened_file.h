// A file opened for answering a request, with its status from the open handle. One path walk
// tells a handler whether the file exists and gives the file responder what it serves. The
// system calls live in opened_file_posix.cpp and opened_file_windows.cpp.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

#include "files/file_path.h"
#include "net/file_read.h"
#include "net/platform.h"

namespace files {

using net::FileRead;

class OpenedFile {
 public:
  // Opens path read-only and without blocking, so a FIFO without a writer cannot stall the
  // loop in the open. A path holding a zero byte is refused as absent: the system's string
  // would end early and name a different, shorter file.
  explicit OpenedFile(const FilePath& path);
  explicit OpenedFile(std::string_view path) : OpenedFile(FilePath(path)) {}
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;
  ~OpenedFile();

  // Nothing servable is there: no such file, a path through a non-directory, a name the
  // system would read as something other than that file, or a directory.
  bool missing() const { return outcome_ == Outcome::missing || directory_; }
  // The system refused access: answered 403.
  bool denied() const { return outcome_ == Outcome::denied; }
  // Opening or the status query failed in any way; handle(), size() and modified() are valid
  // only when it did not.
  bool failed() const { return outcome_ != Outcome::opened; }
  bool is_directory() const { return directory_; }

  net::FileHandle handle() const { return handle_; }
  std::uint64_t size() const { return size_; }
  // Whole seconds since the epoch; none when the system reports the epoch itself, which
  // stands for an unknown time.
  std::optional<std::time_t> modified() const {
    if (!modified_known_) return std::nullopt;
    return modified_;
  }

  // Reads into `into` from `offset`, leaving any file position alone.
  [[nodiscard]] FileRead read_at(std::span<char> into, std::uint64_t offset) const {
    return net::read_at(handle_, into, offset);
  }
  // The same, until `into` is full or the file ends.
  [[nodiscard]] FileRead read_all_at(std::span<char> into, std::uint64_t offset) const {
    return net::read_all_at(handle_, into, offset);
  }

 private:
  enum class Outcome : std::uint8_t { opened, missing, denied, failed };

  net::FileHandle handle_;
  Outcome outcome_ = Outcome::opened;
  bool directory_ = false;
  bool modified_known_ = false;
  std::time_t modified_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace files
