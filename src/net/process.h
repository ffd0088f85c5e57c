// How the process must be set before it serves.
#pragma once

namespace net {

// Writes to a peer or a reader of standard output that has gone fail instead of ending the
// process with a signal.
void ignore_broken_pipes();

}  // namespace net
