// A fresh folder under the system's temporary directory, for fixture files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

// Made with a name no other folder there has, readable by this user alone; removed with
// everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to `relative` under the folder, making the folders between.
  std::filesystem::path write(const std::string& relative, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
