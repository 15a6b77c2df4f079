#include "fs/write_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>

namespace quarry781 {

bool take_write_lease(int fd) {
  if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
  return ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

bool release_write_lease(int fd) {
  return ::fcntl(fd, F_SETLEASE, F_UNLCK) == 0;
}

bool file_has_no_other_open(int fd) {
  if (!take_write_lease(fd)) return false;
  const int saved = errno;
  const bool released = release_write_lease(fd);
  if (released) errno = saved;
  return released;
}

}  // namespace quarry781
