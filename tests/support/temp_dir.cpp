/*
 * Claims a randomly named folder, fills it with fixture files on request and deletes the tree at
 * the end. The constructor either owns a new folder or throws, so the other methods can rely on
 * path_.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace testing_support {

namespace {

std::string random_suffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::string suffix(8, ' ');
  // sizeof counts the closing zero byte, so the index runs from 0 to 35.
  for (char& c : suffix) c = kLetters[source() % (sizeof kLetters - 1)];
  return suffix;
}

}  // namespace

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // create_directory says false for a name already taken, so a folder is never shared.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::filesystem::path candidate = base / ("talvora-test-" + random_suffix());
    std::error_code ec;
    // An error counts as a failed attempt like a taken name.
    if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder");
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& relative, std::string_view contents) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(contents.data(), std::streamsize(contents.size()));
  return p;
}

}  // namespace testing_support
