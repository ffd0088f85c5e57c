// How many files, sockets and the like this process holds open, to show that none outlives
// its use.
#pragma once

namespace testing_support {

// Open descriptors on Linux; open handles of every kind on Windows, whose count includes the
// threads, events and ports the process holds, so compare it only with a count taken in the
// same state. Wine's count is always 0, where Windows documents the real one.
int open_descriptor_count();

}  // namespace testing_support
