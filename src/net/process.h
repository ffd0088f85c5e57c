// How the process must be set before it serves.
#pragma once

namespace net {

// Writes to a peer or a reader of standard output that has gone fail instead of ending the
// process with a signal.
void ignore_broken_pipes();

// Keeps a console window the process has to itself (one a double-click opened) until Enter,
// so its last message can be read before the window closes with it. A terminal, a script or
// input that is not a console ends at once. Nothing to do where a program never gets a
// window of its own.
void hold_own_console_window();

}  // namespace net
