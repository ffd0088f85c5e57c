// The scheduler on its own, turned by hand as a loop turns it: a job that can get no fiber is
// handed to its drop hook, which is how a connection that cannot be served gets closed.
#include "net/scheduler.h"

#include <gtest/gtest.h>

namespace {

// A connection's part in a job: served on a fiber, or dropped (closed) without one. One that
// parks holds its fiber until the test makes it ready again.
struct Connection {
  net::Scheduler* scheduler = nullptr;
  bool parks = false;
  net::Worker* parked = nullptr;
  int served = 0;
  int dropped = 0;
};

void serve(void* p) {
  auto* c = static_cast<Connection*>(p);
  if (c->parks) {
    c->parked = c->scheduler->running();
    c->scheduler->suspend_running();
  }
  ++c->served;
}

void drop(void* p) {
  ++static_cast<Connection*>(p)->dropped;
}

// Only one fiber, and a head left unfinished holding it: the connections behind it get none.
TEST(Scheduler, AJobRefusedAFiberIsDroppedThroughItsHook) {
  net::Scheduler s(1);
  ASSERT_TRUE(s.enter());
  Connection holding{&s, true}, refused{&s}, refused_too{&s}, unhooked{&s};
  s.spawn(serve, &holding, drop);
  s.spawn(serve, &refused, drop);
  s.spawn(serve, &refused_too, drop);
  s.spawn(serve, &unhooked);  // with no hook the job is only forgotten
  s.run_ready();
  ASSERT_NE(holding.parked, nullptr) << "the first job got no fiber";
  EXPECT_EQ(holding.dropped, 0);
  for (const Connection* c : {&refused, &refused_too}) {
    EXPECT_EQ(c->dropped, 1) << "a connection refused a fiber was left open";
    EXPECT_EQ(c->served, 0);
  }
  EXPECT_EQ(unhooked.served, 0);
  EXPECT_FALSE(s.has_queued()) << "a refused job was kept";

  // The refusal lasts only while the fiber is taken: once it is back, the next job has it.
  s.make_ready(holding.parked);
  s.run_ready();
  EXPECT_EQ(holding.served, 1);
  Connection later{&s};
  s.spawn(serve, &later, drop);
  s.run_ready();
  EXPECT_EQ(later.served, 1);
  EXPECT_EQ(later.dropped, 0);
  EXPECT_TRUE(s.idle());
  s.leave();
}

}  // namespace
