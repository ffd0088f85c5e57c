// How many loops to run: the CPUs this process may use, as each system tells it (cpus_linux:
// the affinity mask; cpus_macos: the active CPUs, as macOS has no affinity masks; cpus_windows:
// the process's affinity mask).
#pragma once

namespace net {

// The CPUs this process may run on, at least 1.
int available_cpus();

// The count from what the system reported: its first answer, the second where the first is
// missing (0 or less, or a failed call), and 1 where neither says.
constexpr int cpu_count_from(long first, long fallback) {
  constexpr long kMost = 1 << 16;  // no machine has more; a larger value is garbage
  if (first > 0 && first <= kMost) return int(first);
  if (fallback > 0 && fallback <= kMost) return int(fallback);
  return 1;
}

}  // namespace net
