// Input placed at the very end of readable memory, right before a page that can be neither
// read nor written, so a parser that reads one byte past its input faults at once, in every
// build and not only under a sanitizer. Plain C++ over mmap, or VirtualAlloc on Windows, so
// that code built without GoogleTest can include it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace testing_support {

class GuardedBytes {
 public:
  // One readable page before the guard, grown by place() when a copy needs more.
  GuardedBytes() { map(1); }
  // A copy of `bytes` that ends where the guard begins.
  explicit GuardedBytes(std::string_view bytes) {
    map(pages_for(bytes.size()));
    place(bytes);
  }
  ~GuardedBytes() { unmap(); }
  GuardedBytes(GuardedBytes&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        readable_(std::exchange(other.readable_, 0)),
        view_(std::exchange(other.view_, {})) {}
  GuardedBytes& operator=(GuardedBytes&& other) noexcept {
    std::swap(base_, other.base_);
    std::swap(readable_, other.readable_);
    std::swap(view_, other.view_);
    return *this;
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // False when the system refused the mapping: there is no copy to test with.
  bool ok() const { return base_ != nullptr; }

  // Copies `bytes` so that their last byte lies just before the guard, replacing what was
  // placed before, and returns the copy (empty when !ok()).
  std::string_view place(std::string_view bytes) {
    if (bytes.size() > readable_ && !map(pages_for(bytes.size()))) return view_ = {};
    if (!ok()) return view_ = {};
    char* start = base_ + readable_ - bytes.size();
    if (!bytes.empty()) std::memcpy(start, bytes.data(), bytes.size());
    return view_ = std::string_view(start, bytes.size());
  }

  // What was placed last.
  std::string_view view() const { return view_; }

 private:
#ifdef _WIN32
  static size_t page_size() {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
  }
#else
  static size_t page_size() {
    return size_t(::sysconf(_SC_PAGESIZE));
  }
#endif
  static size_t pages_for(size_t bytes) {
    return bytes == 0 ? 1 : (bytes - 1) / page_size() + 1;
  }

  // A fresh mapping of `pages` readable pages and the guard after them.
  bool map(size_t pages) {
    unmap();
    const size_t readable = pages * page_size();
    char* p = map_with_guard(readable);
    if (p == nullptr) return false;
    base_ = p;
    readable_ = readable;
    return true;
  }

  void unmap() {
    if (base_) release(base_, readable_ + page_size());
    base_ = nullptr;
    readable_ = 0;
    view_ = {};
  }

#ifdef _WIN32
  static char* map_with_guard(size_t readable) {
    void* p =
        ::VirtualAlloc(nullptr, readable + page_size(), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr) return nullptr;
    DWORD previous = 0;
    if (!::VirtualProtect(static_cast<char*>(p) + readable, page_size(), PAGE_NOACCESS,
                          &previous)) {
      ::VirtualFree(p, 0, MEM_RELEASE);
      return nullptr;
    }
    return static_cast<char*>(p);
  }
  // Releasing takes the whole reservation at once: the size must be 0.
  static void release(char* base, size_t) {
    ::VirtualFree(base, 0, MEM_RELEASE);
  }
#else
  static char* map_with_guard(size_t readable) {
    void* p = ::mmap(nullptr, readable + page_size(), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (::mprotect(static_cast<char*>(p) + readable, page_size(), PROT_NONE) != 0) {
      ::munmap(p, readable + page_size());
      return nullptr;
    }
    return static_cast<char*>(p);
  }
  static void release(char* base, size_t size) {
    ::munmap(base, size);
  }
#endif

  char* base_ = nullptr;
  size_t readable_ = 0;  // bytes before the guard
  std::string_view view_;
};

}  // namespace testing_support
