#include "http/console_window.h"

namespace http {

// A program started from a file manager here gets no terminal of its own to lose.
void hold_own_console_window() {}

}  // namespace http
