// Fiber stacks on Linux and macOS: anonymous mappings with a guard page, trimmed when their
// fiber returns to the pool.
#include <sys/mman.h>
#include <unistd.h>

#include "net/sanitizer.h"
#include "net/stack.h"

namespace net {

namespace {

size_t page_size() {
  static const size_t size = size_t(::sysconf(_SC_PAGESIZE));
  return size;
}

// 100000 nested template calls need a few hundred MiB; instrumented frames are larger.
constexpr size_t kReserve = sanitizer::kAsan ? (size_t(4) << 30) : (size_t(1) << 30);

// Linux lays a stack mapping out for stack use; macOS has no such flag.
#ifdef MAP_STACK
constexpr int kStackMapping = MAP_STACK;
#else
constexpr int kStackMapping = 0;
#endif

}  // namespace

char* Stack::usable_bottom() const {
  return base + page_size();
}
size_t Stack::usable_size() const {
  return size - page_size();
}

Stack allocate_stack() {
  for (size_t reserve = kReserve; reserve >= (size_t(8) << 20); reserve /= 4) {
    void* p = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | kStackMapping, -1, 0);
    if (p == MAP_FAILED) continue;
    if (::mprotect(p, page_size(), PROT_NONE) != 0) {
      ::munmap(p, reserve);
      continue;
    }
    return Stack{static_cast<char*>(p), reserve};
  }
  return {};
}

void free_stack(Stack& s) {
  if (s.base) ::munmap(s.base, s.size);
  s = {};
}

void trim_stack(const Stack& s, const char* lowest_sp_seen) {
  char* keep_from = s.top() - kStackKeep;
  if (!s.base || lowest_sp_seen >= keep_from) return;
  char* from = s.usable_bottom();
  release_stack_pages(from, size_t(keep_from - from));
}

}  // namespace net
