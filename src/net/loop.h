// The event loop of this system: a readiness loop over a poller on Linux and macOS
// (loop_posix.h), a completion loop over an I/O completion port on Windows (loop_windows.h).
// Both run their fibers through the same Scheduler.
#pragma once

#ifdef _WIN32
#include "net/loop_windows.h"
#else
#include "net/loop_posix.h"
#endif
