// Opening on Windows: what counts as missing (names Windows would read as something else,
// and DOS short names, included), the size and last-write time from the handle, reads at an
// offset, and the sharing that lets the build be exported again while a file is being served.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/open_errors_windows.h"
#include "files/opened_file.h"
#include "files/whole_file.h"

namespace {

using files::FileRead;
using files::OpenedFile;
using files::OpenFailure;

// A folder of its own under the temporary folder, named with forward slashes as the server's
// paths are, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH];
    const DWORD n = ::GetTempPathA(MAX_PATH, base);
    path_.assign(base, n);
    for (char& c : path_)
      if (c == '\\') c = '/';
    path_ += "talvora-opened-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::string& name : created_) ::DeleteFileA(name.c_str());
    ::RemoveDirectoryA((path_ + "/sub").c_str());
    ::RemoveDirectoryA(path_.c_str());
  }

  std::string path(std::string_view name) const { return path_ + "/" + std::string(name); }

  std::string write(std::string_view name, std::string_view bytes) {
    const std::string full = path(name);
    HANDLE file = ::CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    created_.push_back(full);
    return full;
  }

  void make_folder(std::string_view name) { ::CreateDirectoryA(path(name).c_str(), nullptr); }

 private:
  std::string path_;
  std::vector<std::string> created_;
};

void set_last_write(const std::string& path, std::uint64_t ticks) {
  HANDLE file = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
  ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &t));
  ::CloseHandle(file);
}

TEST(WindowsOpenedFile, WhatIsNotAPlainFileOfThatNameIsMissing) {
  TempFolder folder;
  folder.write("page.html", "<p>");
  folder.make_folder("sub");
  const std::string cases[] = {
      folder.path("absent.html"),
      folder.path("page.html/below"),  // through a file
      folder.path("sub"),              // a directory
      folder.path("page.html::$DATA"),
      folder.path("page.html."),
      folder.path("page.html "),
      folder.path("sub\\..\\page.html"),
      folder.path("CON"),
      folder.path("nul.txt"),
      folder.path("Lpt1.js"),
      folder.path("page\xFF.html"),  // not UTF-8
      folder.path(std::string_view("page.html\0.js", 13)),
  };
  for (const std::string& path : cases) {
    OpenedFile file{std::string_view(path)};
    EXPECT_TRUE(file.missing()) << path;
    EXPECT_TRUE(file.failed() || file.is_directory()) << path;
    EXPECT_FALSE(file.denied()) << path;
  }
  EXPECT_TRUE(OpenedFile(std::string_view(folder.path("sub"))).is_directory());
}

// Windows and Wine give different codes for the same name (Wine: not found for an element too
// long, where Windows, as Microsoft documents it, rejects the name), so the mapping is tested
// by the codes themselves: only absence is a 404, only a refusal of access a 403.
TEST(WindowsOpenedFile, EachOpenFailureCodeHasItsAnswer) {
  const struct Case {
    DWORD code;
    OpenFailure answer;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, OpenFailure::missing},
      {ERROR_PATH_NOT_FOUND, OpenFailure::missing},
      {ERROR_DIRECTORY, OpenFailure::missing},
      {ERROR_INVALID_DRIVE, OpenFailure::missing},
      {ERROR_DELETE_PENDING, OpenFailure::missing},
      {ERROR_ACCESS_DENIED, OpenFailure::denied},
      {ERROR_FILENAME_EXCED_RANGE, OpenFailure::failed},  // longer than the system allows
      {ERROR_INVALID_NAME, OpenFailure::failed},
      {ERROR_BAD_PATHNAME, OpenFailure::failed},
      {ERROR_SHARING_VIOLATION, OpenFailure::failed},  // passes when the other program closes
      {ERROR_NOT_READY, OpenFailure::failed},
  };
  for (const Case& c : cases) EXPECT_EQ(int(files::open_failure(c.code)), int(c.answer)) << c.code;
}

// Whatever the system reports for it, an element longer than any Windows file system holds
// is a failure, not a missing file; the longest that can exist is merely absent.
TEST(WindowsOpenedFile, AnElementTooLongForTheSystemFails) {
  TempFolder folder;
  folder.make_folder("sub");
  const std::string too_long(256, 'a');
  // Letters of two UTF-16 units each: 128 are 256 units, 127 are 254.
  std::string astral;
  for (int i = 0; i < 128; ++i) astral += "\xF0\x9F\x8E\xAE";
  for (const std::string& path :
       {folder.path(too_long), folder.path(too_long + "/Talvora.js"),
        folder.path("sub/" + std::string(100000, 'a')), folder.path(astral)}) {
    OpenedFile file{std::string_view(path)};
    EXPECT_TRUE(file.failed()) << path.size();
    EXPECT_FALSE(file.missing()) << path.size();
    EXPECT_FALSE(file.denied()) << path.size();
  }
  for (const std::string& path :
       {folder.path(std::string(255, 'a')), folder.path(astral.substr(4))}) {
    EXPECT_TRUE(OpenedFile(std::string_view(path)).missing()) << path.size();
  }
}

TEST(WindowsOpenedFile, SizeAndLastWriteTimeInUnixSeconds) {
  TempFolder folder;
  const std::string path = folder.write("Talvora.pck", std::string(70000, 'p'));
  constexpr std::uint64_t kEpoch = 116444736000000000;  // 1970 in ticks from 1601
  struct Case {
    std::uint64_t ticks;
    std::optional<std::time_t> modified;
  } cases[] = {
      {kEpoch + 1767225600ull * 10000000 + 9999999, 1767225600},  // 2026, rounded down
      {kEpoch, std::nullopt},                                     // the epoch: unknown
      {kEpoch - 5000000, -1},  // half a second before it, rounded down as POSIX does
  };
  for (const Case& c : cases) {
    set_last_write(path, c.ticks);
    OpenedFile file{std::string_view(path)};
    ASSERT_FALSE(file.failed());
    EXPECT_FALSE(file.missing());
    EXPECT_EQ(file.size(), 70000u);
    EXPECT_EQ(file.modified(), c.modified) << c.ticks;
  }
}

TEST(WindowsOpenedFile, ReadsAtAnOffsetShortAtTheEnd) {
  TempFolder folder;
  OpenedFile file{std::string_view(folder.write("Talvora.js", "0123456789"))};
  ASSERT_FALSE(file.failed());
  char bytes[8];
  struct Case {
    std::uint64_t offset;
    std::string_view expected;
  } cases[] = {{0, "01234567"}, {6, "6789"}, {10, ""}, {1u << 20, ""}};
  for (const Case& c : cases) {
    FileRead read = file.read_at(bytes, c.offset);
    EXPECT_EQ(read.failure, FileRead::none) << c.offset;
    EXPECT_EQ(std::string_view(bytes, read.bytes), c.expected) << c.offset;
  }
}

// An export that rewrites, renames or deletes the build's files must not fail because a
// request holds one of them open.
TEST(WindowsOpenedFile, AnOpenFileCanBeRewrittenRenamedAndDeleted) {
  TempFolder folder;
  const std::string path = folder.write("Talvora.wasm", "old");
  OpenedFile file{std::string_view(path)};
  ASSERT_FALSE(file.failed());

  HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << ::GetLastError();
  ::CloseHandle(writer);

  const std::string renamed = folder.path("Talvora.old.wasm");
  EXPECT_TRUE(::MoveFileExA(path.c_str(), renamed.c_str(), 0)) << ::GetLastError();
  EXPECT_TRUE(::DeleteFileA(renamed.c_str())) << ::GetLastError();
}

// The last element of the short name the system made up for a path ("TALV~2RM.HTM").
std::string short_element(const std::wstring& long_path) {
  wchar_t short_path[MAX_PATH];
  const DWORD n = ::GetShortPathNameW(long_path.c_str(), short_path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  const std::wstring_view all(short_path, n);
  std::string narrow;
  for (wchar_t c : all.substr(all.find_last_of(L"\\/") + 1)) narrow += char(c);
  return narrow;
}

// The \\?\ form, which keeps a trailing space that plain names drop.
std::wstring verbatim(const std::string& path) {
  std::wstring wide = L"\\\\?\\" + std::wstring(path.begin(), path.end());
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

// A short name must not reach the file under another name: "TALV~2RM.HTM" would serve the
// page unrendered, and the short name of "space " a file the path rules refuse by its own
// name. The names are the ones the system makes up; letter case alone still reaches the file.
TEST(WindowsOpenedFile, AShortNameReachesNothingTheLongNameStillDoes) {
  TempFolder folder;
  const std::string page = folder.write("Talvora.html", "{{.}}");
  const std::string sub = folder.path("sub folder");
  ::CreateDirectoryA(sub.c_str(), nullptr);
  const std::string inner = sub + "/inner.js";
  HANDLE made[2];
  for (int i = 0; i < 2; ++i) {
    made[i] = ::CreateFileW(verbatim(i == 0 ? folder.path("space ") : inner).c_str(), GENERIC_WRITE,
                            0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(made[i], INVALID_HANDLE_VALUE) << ::GetLastError();
    ::CloseHandle(made[i]);
  }

  const std::string by_short_name[] = {
      folder.path(short_element(verbatim(page))),
      folder.path(short_element(verbatim(folder.path("space ")))),
      folder.path(short_element(verbatim(sub)) + "/inner.js"),
  };
  for (const std::string& path : by_short_name) {
    ASSERT_NE(path.find('~'), std::string::npos) << "no short name made up: " << path;
    EXPECT_TRUE(OpenedFile(std::string_view(path)).missing()) << path;
  }
  EXPECT_FALSE(OpenedFile(std::string_view(page)).failed());
  EXPECT_FALSE(OpenedFile(std::string_view(inner)).failed());
  EXPECT_FALSE(OpenedFile(std::string_view(folder.path("TALVORA.HTML"))).failed());
  EXPECT_FALSE(OpenedFile(std::string_view(folder.path("SUB FOLDER/Inner.JS"))).failed());
  ::DeleteFileW(verbatim(folder.path("space ")).c_str());
  ::DeleteFileA(inner.c_str());
  ::RemoveDirectoryA(sub.c_str());
}

TEST(WindowsWholeFile, ReadsThePageOrNamesTheFailedStep) {
  TempFolder folder;
  std::string page;
  EXPECT_EQ(files::read_whole_file(folder.write("Talvora.html", "{{.}}").c_str(), page), "");
  EXPECT_EQ(page, "{{.}}");

  const std::string absent = folder.path("absent.html");
  const std::string failure = files::read_whole_file(absent.c_str(), page);
  EXPECT_TRUE(failure.starts_with("open " + absent + ": ")) << failure;
  EXPECT_GT(failure.size(), ("open " + absent + ": ").size()) << "no reason given";

  // A directory in the page's place opens, as it does on POSIX systems, and fails to read.
  folder.make_folder("sub");
  const std::string directory = folder.path("sub");
  const std::string read_failure = files::read_whole_file(directory.c_str(), page);
  EXPECT_TRUE(read_failure.starts_with("read " + directory + ": ")) << read_failure;
  EXPECT_GT(read_failure.size(), ("read " + directory + ": ").size()) << "no reason given";
}

}  // namespace
