// Waiting for a state another thread or process reaches in its own time, in place of a sleep
// that hopes it has.
#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Polls `done` until it holds or `limit` passes; whether it held.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace testing_support
