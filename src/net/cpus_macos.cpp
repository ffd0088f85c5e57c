// macOS has no affinity masks: the CPUs active now (hw.activecpu), else those online.
#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>

#include "net/cpus.h"

namespace net {

int available_cpus() {
  int active = 0;
  size_t size = sizeof active;
  const long reported =
      ::sysctlbyname("hw.activecpu", &active, &size, nullptr, 0) == 0 && size == sizeof active
          ? active
          : 0;
  return cpu_count_from(reported, ::sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace net
