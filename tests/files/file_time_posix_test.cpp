// The modification time from a file's status: the field this system keeps it in, and the
// epoch read as no time at all.
#include "files/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(FileTime, TheEpochAloneIsUnknown) {
  struct Case {
    files::FileTime time;
    std::optional<std::time_t> want;
  };
  for (const Case& c : {Case{{0, 0}, std::nullopt}, Case{{0, 1}, 0}, Case{{1, 0}, 1},
                        Case{{1700000000, 999999999}, 1700000000}, Case{{-1, 500}, -1}}) {
    EXPECT_EQ(files::known_time(c.time), c.want) << c.time.seconds << "." << c.time.nanoseconds;
  }
}

TEST(FileTime, ReadsTheTimeTheFileWasGiven) {
  testing_support::TempDir dir;
  const std::string path = dir.write("f.txt", "x").string();
  for (const timespec when : {timespec{1234567890, 123456789}, timespec{0, 0}, timespec{0, 7}}) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    const files::FileTime got = files::modification_time(status);
    EXPECT_EQ(got.seconds, when.tv_sec);
    EXPECT_EQ(got.nanoseconds, when.tv_nsec);
  }
}

}  // namespace
