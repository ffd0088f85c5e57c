// How a POSIX process is set before it serves: a broken pipe is an error, not a signal.
#include "net/process.h"

#include <signal.h>

namespace net {

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

// A program started from a file manager here gets no terminal of its own to lose.
void hold_own_console_window() {}

}  // namespace net
