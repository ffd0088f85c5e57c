// The loop's workers stand on Windows fibers: they must switch both ways, keep exceptions
// inside the fiber that throws them, and give a page the deep stack it may use.
#include "net/system_fiber_windows.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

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

// Pages of [from, to) that are in the process's memory.
size_t pages_in_memory(const char* from, const char* to) {
  constexpr size_t kPage = 4096;
  std::vector<PSAPI_WORKING_SET_EX_INFORMATION> pages(size_t(to - from) / kPage);
  for (size_t i = 0; i < pages.size(); ++i)
    pages[i].VirtualAddress = const_cast<char*>(from + i * kPage);
  if (!::QueryWorkingSetEx(::GetCurrentProcess(), pages.data(),
                           DWORD(pages.size() * sizeof pages[0])))
    return pages.size();
  size_t n = 0;
  for (const auto& page : pages) n += page.VirtualAttributes.Valid;
  return n;
}

struct Release {
  explicit Release(const net::ThreadFiber& h) : home(&h) {}
  const net::ThreadFiber* home;
  const char* top = nullptr;
  std::vector<size_t> below_keep;  // pages in memory below the kept top, at each step
  std::vector<bool> released;
  size_t depth_reached = 0;
};

// Deep (about 3 MiB), back near the top and released, twice, then once staying shallow.
void deep_then_release(void* arg) {
  auto& r = *static_cast<Release*>(arg);
  r.top = net::thread_stack_bounds().highest;
  const char* keep_from = r.top - net::kStackKeep;
  const char* deepest = r.top - (8 << 20);
  for (size_t depth : {30000, 30000, 100}) {
    r.depth_reached += recurse(depth, nullptr);
    r.below_keep.push_back(pages_in_memory(deepest, keep_from));
    r.released.push_back(net::release_stack_below(net::kStackKeep));
    r.below_keep.push_back(pages_in_memory(deepest, keep_from));
  }
  for (;;) r.home->switch_to();
}

// The stack keeps working after its pages are given back, and a fiber that stayed within the
// kept top has nothing to give.
TEST(WindowsFiber, ReleaseGivesBackThePagesBelowTheKeptTop) {
  net::ThreadFiber home;
  Release r(home);
  net::WindowsFiber fiber;
  ASSERT_TRUE(fiber.create(deep_then_release, &r));
  fiber.switch_to();
  EXPECT_EQ(r.depth_reached, 30001u + 30001u + 101u);
  EXPECT_EQ(r.released, (std::vector<bool>{true, true, true}));
  ASSERT_EQ(r.below_keep.size(), 6u);
  EXPECT_GT(r.below_keep[0], 256u) << "the deep recursion touched under 1 MiB";
  EXPECT_EQ(r.below_keep[1], 0u);
  EXPECT_GT(r.below_keep[2], 256u);
  EXPECT_EQ(r.below_keep[3], 0u);
  EXPECT_EQ(r.below_keep[4], 0u);
  EXPECT_EQ(r.below_keep[5], 0u);
}

}  // namespace
