#include "net/process.h"

namespace net {

// Windows raises no signal for a write to a closed socket or pipe; the write fails.
void ignore_broken_pipes() {}

}  // namespace net
