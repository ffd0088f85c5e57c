// Linked only into the build that records a profile (tools/profile.sh): the server has no
// orderly exit, and a profile is written only when the process ends through the runtime. Here
// SIGTERM writes it and ends the process at once, from a thread of its own, since no signal
// handler may do either. It is blocked before main, so every thread the server starts
// inherits that and the signal reaches only this one.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

extern "C" void __gcov_dump();

namespace {

// Not counted, as nothing the writer's thread runs is (below).
[[gnu::no_profile_instrument_function]] sigset_t term_only() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  return term;
}

// Not counted itself: when its thread first runs, against the server's own threads, is a race,
// and the profile numbers functions by when they first ran.
[[gnu::no_profile_instrument_function]] void* write_profile_on_term(void*) {
  const sigset_t term = term_only();
  int signal_number = 0;
  while (sigwait(&term, &signal_number) != 0) {
  }
  __gcov_dump();
  _exit(0);
}

[[gnu::constructor]] void start_profile_writer() {
  const sigset_t term = term_only();
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  pthread_t writer;
  if (pthread_create(&writer, nullptr, write_profile_on_term, nullptr) == 0) pthread_detach(writer);
}

}  // namespace
