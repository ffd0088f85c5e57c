#include "console/own_window.h"

namespace console {

// A program started from a file manager here gets no terminal of its own to lose.
void hold_own_window() {}

}  // namespace console
