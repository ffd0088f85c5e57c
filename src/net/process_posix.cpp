// How a POSIX process is set before it serves: a broken pipe is an error, not a signal.
#include "net/process.h"

#include <signal.h>

namespace net {

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace net
