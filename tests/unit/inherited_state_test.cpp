// What the process entry makes of the state a caller leaves set, in a
// forked child (the normalization closes descriptors and resets signals).
#include "cli/inherited_state.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

// Runs check in a forked child after setup and normalization; its exit
// status is check's: 0 when it holds.
int in_child(void (*setup)(), int (*check)()) {
  const pid_t child = ::fork();
  if (child == 0) {
    setup();
    try {
      normalize_inherited_state();
    } catch (...) {
      ::_exit(100);
    }
    ::_exit(check());
  }
  int status = -1;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// An interval timer and a parent-death signal survive exec: a caller that
// armed them would end the run later. Both are disarmed.
TEST(InheritedState, TimersThatWouldEndTheRunAreDisarmed) {
  const int status = in_child(
      [] {
        const struct itimerval in_an_hour = {{0, 0}, {3600, 0}};
        for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF})
          ::setitimer(timer, &in_an_hour, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
      },
      [] {
        for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
          struct itimerval left {};
          if (::getitimer(timer, &left) != 0 || left.it_value.tv_sec != 0 ||
              left.it_value.tv_usec != 0)
            return 1;
        }
        int signal = -1;
        return ::prctl(PR_GET_PDEATHSIG, &signal, 0, 0, 0) == 0 && signal == 0 ? 0 : 2;
      });
  EXPECT_EQ(status, 0);
}

// The umask and the file-size limit the caller set are not the run's.
TEST(InheritedState, UmaskAndSoftLimitsAreTheRunsOwn) {
  const int status = in_child(
      [] {
        ::umask(0277);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 740;
        ::setrlimit(RLIMIT_FSIZE, &limit);
      },
      [] {
        const mode_t mask = ::umask(022);
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
        return mask == 0 && limit.rlim_cur == limit.rlim_max ? 0 : 1;
      });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quarry781
