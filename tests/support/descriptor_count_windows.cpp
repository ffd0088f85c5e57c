/*
 * Asks the system for this process's handle count; -1 reports a failed query.
 */
#include <windows.h>

#include "support/descriptor_count.h"

namespace testing_support {

int open_descriptor_count() {
  DWORD count = 0;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return -1;
  return int(count);
}

}  // namespace testing_support
