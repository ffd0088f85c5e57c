// The epoll backend's watch of a listening socket where the kernel cannot wake one watcher
// alone: a kernel from 4.5 on refuses the exclusive wake-up with EINVAL there (as it does for
// an epoll descriptor, which gives this test a refusal without faking one), and the poller
// must watch it plainly rather than fail the server's start.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "net/poller.h"

namespace {

TEST(EpollListenerWatch, RefusedExclusiveWakeUpFallsBackToAPlainLevelTriggeredWatch) {
  const int refuses_exclusive = ::epoll_create1(EPOLL_CLOEXEC);
  const int ready = ::eventfd(1, EFD_CLOEXEC);
  ASSERT_GE(refuses_exclusive, 0);
  ASSERT_GE(ready, 0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ASSERT_EQ(::epoll_ctl(refuses_exclusive, EPOLL_CTL_ADD, ready, &ev), 0);

  net::Poller poller;
  ASSERT_EQ(poller.setup_error(), 0);
  ASSERT_TRUE(poller.add_listener(refuses_exclusive));
  // Reported for as long as it is ready, like the exclusive watch.
  for (int turn = 0; turn < 2; ++turn) {
    net::PollEvent events[4];
    ASSERT_EQ(poller.wait(events, 1000), 1) << "turn " << turn;
    EXPECT_EQ(events[0].fd, refuses_exclusive);
    EXPECT_TRUE(events[0].readable);
  }
  poller.forget_listener(refuses_exclusive);
  net::PollEvent events[4];
  EXPECT_EQ(poller.wait(events, 0), 0);
  ::close(ready);
  ::close(refuses_exclusive);
}

}  // namespace
