/*
 * Wraps the fcntl lease calls. The signal is chosen before the lease is requested, so no break can
 * arrive as SIGIO, and the check for other opens is a take followed at once by a release.
 */
#include "fs/write_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>

namespace quarry781 {

namespace {

constexpr int kLeaseAttempts = 10;
constexpr long kLeaseRetryNanoseconds = 10000000;

}  // namespace

bool take_write_lease(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  for (int attempt = 1;; ++attempt) {
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) return true;
    // Ten attempts have nine pauses between them, about 90 ms before a refusal stands.
    if (errno != EAGAIN || attempt == kLeaseAttempts) return false;
    const struct timespec pause = {0, kLeaseRetryNanoseconds};
    ::nanosleep(&pause, nullptr);
    errno = EAGAIN;
  }
}

bool write_lease_unbroken(int fd) {
  return ::fcntl(fd, F_GETLEASE) == F_WRLCK;
}

bool release_write_lease(int fd) {
  return ::fcntl(fd, F_SETLEASE, F_UNLCK) == 0;
}

bool file_has_no_other_open(int fd) {
  if (!take_write_lease(fd)) return false;
  return release_write_lease(fd);
}

}  // namespace quarry781
