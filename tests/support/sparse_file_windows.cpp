// NTFS fills the gap of a file extended with SetEndOfFile with real zeros once a byte past it
// is written, unless the file is marked sparse first (FSCTL_SET_SPARSE). A file system that
// has no sparse files refuses the mark; the file is then whole, only larger on disk.
#include <windows.h>
#include <winioctl.h>

#include "support/sparse_file.h"

namespace testing_support {

namespace {

void mark_sparse(HANDLE file) {
  DWORD returned = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

bool set_size(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = LONGLONG(size);
  return ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

}  // namespace

bool make_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  mark_sparse(file);
  const bool sized = set_size(file, size);
  return ::CloseHandle(file) && sized;
}

bool write_at(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = DWORD(offset & 0xffffffffu);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD written = 0;
  const bool wrote = ::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, &at) &&
                     written == bytes.size();
  return ::CloseHandle(file) && wrote;
}

}  // namespace testing_support
