// The loop's workers stand on Windows fibers: they must switch both ways, keep exceptions
// inside the fiber that throws them, and give a page the deep stack it may use.
#include "net/system_fiber_windows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/stack.h"

namespace {

// What a fiber body needs: the fiber to go back to, and what it saw.
struct Trip {
  explicit Trip(const net::ThreadFiber& h) : home(&h) {}
  const net::ThreadFiber* home;
  std::vector<std::string> steps;
  net::StackBounds bounds;
  const char* frame = nullptr;
  size_t depth_reached = 0;
};

[[noreturn]] void finish(Trip& trip) {
  for (;;) trip.home->switch_to();
}

void ping_pong(void* arg) {
  auto& trip = *static_cast<Trip*>(arg);
  trip.steps.push_back("fiber 1");
  trip.home->switch_to();
  trip.steps.push_back("fiber 2");
  finish(trip);
}

TEST(WindowsFiber, SwitchesBothWaysAndResumesWhereItLeft) {
  net::ThreadFiber home;
  ASSERT_TRUE(home.valid());
  Trip trip(home);
  net::WindowsFiber fiber;
  ASSERT_TRUE(fiber.create(ping_pong, &trip));
  fiber.switch_to();
  trip.steps.push_back("thread 1");
  fiber.switch_to();
  trip.steps.push_back("thread 2");
  EXPECT_EQ(trip.steps, (std::vector<std::string>{"fiber 1", "thread 1", "fiber 2", "thread 2"}));
}

void throw_and_catch(void* arg) {
  auto& trip = *static_cast<Trip*>(arg);
  try {
    throw std::runtime_error("inside");
  } catch (const std::exception& e) {
    trip.steps.push_back(e.what());
  }
  finish(trip);
}

TEST(WindowsFiber, ExceptionIsCaughtOnTheFiberThatThrewIt) {
  net::ThreadFiber home;
  Trip trip(home);
  net::WindowsFiber fiber;
  ASSERT_TRUE(fiber.create(throw_and_catch, &trip));
  fiber.switch_to();
  EXPECT_EQ(trip.steps, std::vector<std::string>{"inside"});
}

// A frame that the compiler cannot fold into a loop.
[[gnu::noinline]] size_t recurse(size_t left, volatile char* previous) {
  volatile char here[64];
  here[0] = previous ? previous[0] : char(1);
  if (left == 0) return here[0];
  return recurse(left - 1, here) + 1;
}

void deep(void* arg) {
  auto& trip = *static_cast<Trip*>(arg);
  char marker = 0;
  trip.frame = &marker;
  trip.bounds = net::thread_stack_bounds();
  trip.depth_reached = recurse(300000, nullptr);
  finish(trip);
}

TEST(WindowsFiber, StackIsTheLargeReserveAndTakesDeepRecursion) {
  net::ThreadFiber home;
  Trip trip(home);
  net::WindowsFiber fiber;
  ASSERT_TRUE(fiber.create(deep, &trip));
  fiber.switch_to();
  EXPECT_EQ(trip.depth_reached, 300001u);
  // The running stack as the loop will report it is the fiber's, not the thread's.
  ASSERT_NE(trip.bounds.lowest, nullptr);
  EXPECT_GE(size_t(trip.bounds.highest - trip.bounds.lowest), net::kFiberStackReserve);
  EXPECT_GT(trip.frame, trip.bounds.lowest);
  EXPECT_LT(trip.frame, trip.bounds.highest);
  const net::StackBounds thread = net::thread_stack_bounds();
  EXPECT_TRUE(thread.highest <= trip.bounds.lowest || thread.lowest >= trip.bounds.highest);
}

}  // namespace
