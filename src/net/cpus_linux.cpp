// The CPUs of this process's affinity mask (taskset and cgroups' cpusets narrow it).
#include <sched.h>

#include "net/cpus.h"

namespace net {

int available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const long affinity = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  return cpu_count_from(affinity, 0);
}

}  // namespace net
