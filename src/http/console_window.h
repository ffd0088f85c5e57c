// The console the program was started in, as start-up and the end of the process see it:
// beside the server whose start and failure it shows, not in the event layer.
#pragma once

namespace http {

// Keeps a console window the process has to itself (one a double-click opened) until Enter,
// so its last message can be read before the window closes with it. A terminal, a script or
// input that is not a console ends at once. Nothing to do where a program never gets a
// window of its own.
void hold_own_console_window();

}  // namespace http
