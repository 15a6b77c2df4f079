#include "fs/remove_under_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "fs/write_lease.h"

namespace quarry781 {
namespace {

bool has_no_link_left(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

// Gives the lease back after a refusal that moved nothing; the refusal is
// what the caller hears.
LeasedRemoval refused_with_lease_held(int held_fd, LeasedOutcome outcome) {
  const int error = errno;
  release_write_lease(held_fd);
  return {outcome, HeldRemoval::NotRemoved, error};
}

}  // namespace

bool name_shows(int dir_fd, const char* name, int held_fd) {
  struct stat held;
  struct stat named;
  return ::fstat(held_fd, &held) == 0 &&
         ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

RemovalFailure LeasedRemoval::failure() const {
  switch (outcome) {
    case LeasedOutcome::OpenElsewhere:
      return RemovalFailure::OpenElsewhere;
    case LeasedOutcome::RemovalStopped:
      return removal_failure_of(removal, error);
    case LeasedOutcome::OpenedDuring:
      return RemovalFailure::OpenedDuringRemoval;
    case LeasedOutcome::Removed:
    case LeasedOutcome::LeaseRefused:
    case LeasedOutcome::NameChanged:
    case LeasedOutcome::LinkLeft:
    case LeasedOutcome::NotReleased:
      break;
  }
  return RemovalFailure::None;
}

LeasedRemoval remove_under_lease(int dir_fd, const char* name, int held_fd, int holding_dir_fd) {
  if (!take_write_lease(held_fd)) {
    const int error = errno;
    return {error == EAGAIN ? LeasedOutcome::OpenElsewhere : LeasedOutcome::LeaseRefused,
            HeldRemoval::NotRemoved, error};
  }
  // An open of the file begun since the lease was granted, or an object put
  // under the name after the caller's proof: refused without moving
  // anything.
  if (!write_lease_unbroken(held_fd)) {
    return refused_with_lease_held(held_fd, LeasedOutcome::OpenElsewhere);
  }
  if (!name_shows(dir_fd, name, held_fd)) {
    return refused_with_lease_held(held_fd, LeasedOutcome::NameChanged);
  }
  LeasedRemoval done;
  done.removal = remove_held_file(dir_fd, name, held_fd, holding_dir_fd);
  done.error = done.removal == HeldRemoval::Removed ? 0 : errno;
  // An opener that began while the removal ran waits for the release and
  // then gets the removed file: the removal happened, but not unused.
  const bool opened_during = !write_lease_unbroken(held_fd);
  const bool released = release_write_lease(held_fd);
  const int release_error = errno;
  if (done.removal != HeldRemoval::Removed) {
    done.outcome = LeasedOutcome::RemovalStopped;
  } else if (!has_no_link_left(held_fd)) {
    // A link made after the checks keeps the file alive under another name.
    done.outcome = LeasedOutcome::LinkLeft;
  } else if (opened_during) {
    done.outcome = LeasedOutcome::OpenedDuring;
  } else if (!released) {
    done.outcome = LeasedOutcome::NotReleased;
    done.error = release_error;
  } else {
    done.outcome = LeasedOutcome::Removed;
  }
  return done;
}

}  // namespace quarry781
