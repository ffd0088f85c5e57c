/*
 * Runs the predicate on the calling thread, sleeping 5 ms between tries, and gives up once a
 * steady-clock deadline has passed.
 */
#include "support/wait_until.h"

#include <thread>

namespace testing_support {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
