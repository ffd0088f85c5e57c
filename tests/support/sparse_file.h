// A file of a given size that takes next to no disk: gigabytes of zeros for offsets past
// 4 GiB, with a few bytes of its own written where a test needs them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace testing_support {

// Makes `path` a file of `size` zero bytes, sparse where the file system can make it so.
bool make_sparse_file(const std::filesystem::path& path, std::uint64_t size);

// Writes `bytes` at `offset` of the existing file `path`.
bool write_at(const std::filesystem::path& path, std::uint64_t offset, std::string_view bytes);

}  // namespace testing_support
