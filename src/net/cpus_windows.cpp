// The CPUs of this process's affinity mask.
#include <windows.h>

#include <bit>
#include <cstdint>

#include "net/cpus.h"

namespace net {

int available_cpus() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return 1;
  return cpu_count_from(std::popcount(std::uint64_t(process)), 0);
}

}  // namespace net
