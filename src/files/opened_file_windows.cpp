// Opening on Windows: CreateFileW, then the kind, size and last-write time from the handle.
// Names Windows would read as something other than that plain file are refused first, an
// element too long for any of its file systems fails before it is opened, and a file reached
// through a DOS short name is refused after.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "files/open_errors_windows.h"
#include "files/opened_file.h"
#include "files/wide_text_windows.h"
#include "files/windows_names.h"

namespace files {

namespace {

// FILETIME counts 100-nanosecond ticks from 1601; these are the ticks up to 1970.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

// A drive root the caller put at the front ("C:/site/templates/...") is its own choice; a URL
// path only ever adds elements after the content folder, and those are all checked.
std::string_view caller_elements(std::string_view path) {
  const bool drive_root =
      path.size() >= 3 && path[1] == ':' && path[2] == '/' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive_root ? path.substr(3) : path;
}

// The UTF-16 name to open, or none when the path cannot name a plain file of exactly that
// name: a zero byte (the name would end there), invalid UTF-8, a stream, a device, a trailing
// dot or space that Windows would drop, or a backslash it would take as a separator.
std::optional<std::wstring> plain_file_name(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (has_windows_special_element(caller_elements(path))) return std::nullopt;
  return to_utf16(path);
}

// No Windows file system holds a name longer than 255 UTF-16 units in one element. Windows
// refuses a longer one as invalid or too long, Wine as not found; refused here, it is the
// failure it is on every system (POSIX: ENAMETOOLONG), whatever the system says.
constexpr std::size_t kLongestElement = 255;

bool has_overlong_element(std::wstring_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(L"/\\", start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end - start > kLongestElement) return true;
    start = end + 1;
  }
  return false;
}

bool same_name_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether an element of the opened path is a DOS short name standing for a longer one
// ("TALV~2RM.HTM" for Talvora.html, "SPAC~GLZ" for "space "): that reaches the file under a
// name the path rules never saw, the unrendered page at another address or a name they
// refuse. Every short name Windows or Wine makes up holds a '~', so only such elements are
// looked up, each of which must be its entry's own name, letter case aside (the file system
// ignores case, and so does the server there). The entry is asked rather than the name the
// handle ends at: that one has links resolved, and links the folder's owner put there are
// followed.
bool reached_by_short_name(std::wstring_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(L"/\\", start);
    if (end == std::wstring_view::npos) end = path.size();
    const std::wstring_view element = path.substr(start, end - start);
    if (element.find(L'~') != std::wstring_view::npos) {
      const std::wstring up_to(path.substr(0, end));
      WIN32_FIND_DATAW entry;
      HANDLE found = ::FindFirstFileExW(up_to.c_str(), FindExInfoBasic, &entry,
                                        FindExSearchNameMatch, nullptr, 0);
      if (found == INVALID_HANDLE_VALUE) return true;
      ::FindClose(found);
      if (!same_name_ignoring_case(entry.cFileName, element)) return true;
    }
    start = end + 1;
  }
  return false;
}

// Whole seconds, rounded down as POSIX does for times before the epoch.
std::time_t unix_seconds(std::int64_t ticks) {
  const std::int64_t since = ticks - kUnixEpochTicks;
  std::int64_t seconds = since / kTicksPerSecond;
  if (since % kTicksPerSecond < 0) --seconds;
  return std::time_t(seconds);
}

}  // namespace

OpenedFile::OpenedFile(const FilePath& path) : handle_(INVALID_HANDLE_VALUE) {
  std::optional<std::wstring> name = plain_file_name(path.view());
  if (!name) {
    outcome_ = Outcome::missing;
    return;
  }
  if (has_overlong_element(*name)) {
    outcome_ = Outcome::failed;
    return;
  }
  // Sharing writes and deletion too, so re-exporting the build while the server holds one of
  // its files never fails. Backup semantics let a directory open, so it is seen as one. No
  // FILE_FLAG_OVERLAPPED: reads at an offset and TransmitFile both work on a synchronous
  // handle, and ReadFile at an offset completes at once on one.
  handle_ = ::CreateFileW(name->c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) {
    switch (open_failure(::GetLastError())) {
      case OpenFailure::missing:
        outcome_ = Outcome::missing;
        break;
      case OpenFailure::denied:
        outcome_ = Outcome::denied;
        break;
      case OpenFailure::failed:
        outcome_ = Outcome::failed;
        break;
    }
    return;
  }
  // Only disk files are served: a pipe, a console or a port has no offset and no end.
  if (::GetFileType(handle_) != FILE_TYPE_DISK || reached_by_short_name(*name)) {
    outcome_ = Outcome::missing;
    return;
  }
  // The kind, size and time each come from the file itself. GetFileInformationByHandle would
  // also fetch the volume's serial number, which under Wine is a round trip through its
  // mount manager's process on every request.
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) ||
      !::GetFileInformationByHandleEx(handle_, FileStandardInfo, &standard, sizeof standard)) {
    outcome_ = ::GetLastError() == ERROR_ACCESS_DENIED ? Outcome::denied : Outcome::failed;
    return;
  }
  directory_ = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  size_ = std::uint64_t(standard.EndOfFile.QuadPart);
  const std::int64_t ticks = basic.LastWriteTime.QuadPart;
  // No time at all (0) is unknown too, besides the epoch itself.
  modified_known_ = ticks != 0 && ticks != kUnixEpochTicks;
  modified_ = unix_seconds(ticks);
}

OpenedFile::~OpenedFile() {
  if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

}  // namespace files
