// Where the running stack ends, as the system reports it; the engine's one system question.
#pragma once

#include <cstdint>

namespace tmpl {

// The lowest usable address of the stack `frame` lies on, or 0 when the system cannot say
// (on Linux also when running on a stack that is not the thread's own, such as a fiber's).
std::uintptr_t running_stack_bottom(std::uintptr_t frame);

}  // namespace tmpl
