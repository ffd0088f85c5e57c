#include "net/process.h"

#include <signal.h>

namespace net {

void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace net
