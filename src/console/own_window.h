// The console the program was started in, as start-up and the end of the process see it. A
// layer of its own: it knows nothing of serving, and the event layer nothing of consoles.
#pragma once

namespace console {

// Keeps a console window the process has to itself (one a double-click opened) until Enter,
// so its last message can be read before the window closes with it. A terminal, a script or
// input that is not a console ends at once. Nothing to do where a program never gets a
// window of its own.
void hold_own_window();

}  // namespace console
