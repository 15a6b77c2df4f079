#include "fs/remove_held.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quarry781 {
namespace {

// Names tried before a removal gives up with EEXIST: more than a private
// directory of this run ever holds by chance.
constexpr unsigned kHoldingNameAttempts = 16;

// A holding name of this process not used before by it. Another run of the
// same pid (pids are reused) may have left one behind: the rename below
// never replaces it.
void next_holding_name(char (&name)[64]) {
  static unsigned taken = 0;
  ::snprintf(name, sizeof name, "%s%ld.%u", kHoldingNamePrefix, static_cast<long>(::getpid()),
             ++taken);
}

// renameat that never replaces an existing entry of the new name (EEXIST).
// Kernels before 3.15 have no renameat2, and some file systems take no
// flags: there the name is looked at first. Between that look and the
// rename only another process writing into the holding directory, this
// run's own, could put an entry there.
int rename_no_replace(int old_dir, const char* old_name, int new_dir, const char* new_name) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, old_dir, old_name, new_dir, new_name, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != ENOSYS && errno != EINVAL) return -1;
#endif
  struct stat st;
  if (::fstatat(new_dir, new_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return ::renameat(old_dir, old_name, new_dir, new_name);
}

// Renames name into a fresh holding name, written to holding. On failure
// nothing moved (errno; EEXIST when every name tried was taken).
bool take_into_holding(int dir_fd, const char* name, int holding_dir_fd, char (&holding)[64]) {
  for (unsigned attempt = 0; attempt < kHoldingNameAttempts; ++attempt) {
    next_holding_name(holding);
    if (rename_no_replace(dir_fd, name, holding_dir_fd, holding) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Puts what the rename took back under its name by a second link, which
// never replaces an entry that appeared there meanwhile (a directory cannot
// be linked: it stays), then removes the holding name and syncs both
// directories. True only when all of it succeeded.
bool put_back(int dir_fd, const char* name, int holding_dir_fd, const char* held) {
  const int saved = errno;
  const bool back = ::linkat(holding_dir_fd, held, dir_fd, name, 0) == 0 &&
                    ::unlinkat(holding_dir_fd, held, 0) == 0 && ::fsync(dir_fd) == 0 &&
                    ::fsync(holding_dir_fd) == 0;
  errno = saved;
  return back;
}

}  // namespace

RemovalFailure removal_failure_of(HeldRemoval outcome, int error) {
  switch (outcome) {
    case HeldRemoval::PutBack:
      return RemovalFailure::PutBack;
    case HeldRemoval::LeftHeld:
      return RemovalFailure::LeftHeld;
    case HeldRemoval::RemovedNotDurable:
      return RemovalFailure::NotDurable;
    case HeldRemoval::EmptiedHeld:
      return RemovalFailure::EmptiedHeld;
    case HeldRemoval::HeldNotDurable:
      return RemovalFailure::HeldNotDurable;
    case HeldRemoval::NotRemoved:
      return error == EXDEV   ? RemovalFailure::CrossesMounts
             : error == EBUSY ? RemovalFailure::MountPoint
                              : RemovalFailure::KernelRefused;
    case HeldRemoval::Removed:
      break;
  }
  return RemovalFailure::None;
}

HeldRemoval remove_held_file(int dir_fd, const char* name, int held_fd, int holding_dir_fd) {
  struct stat held;
  if (::fstat(held_fd, &held) != 0) return HeldRemoval::NotRemoved;
  // renameat would replace what it finds under the new name (and a link of
  // the held file there would turn the rename into nothing at all): the
  // holding name must be free.
  char holding[64];
  if (!take_into_holding(dir_fd, name, holding_dir_fd, holding)) return HeldRemoval::NotRemoved;

  struct stat st;
  if (::fstatat(holding_dir_fd, holding, &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_object(st, held)) {
    return put_back(dir_fd, name, holding_dir_fd, holding) ? HeldRemoval::PutBack
                                                           : HeldRemoval::LeftHeld;
  }
  // The move reaches the disk before anything is discarded: after a crash
  // the file is under its holding name, whole or emptied, never emptied
  // under its own name. After a failed sync nothing more is changed (what
  // the cache holds is no longer known to reach the disk): the file stays
  // whole under its holding name.
  if (::fsync(holding_dir_fd) != 0 || ::fsync(dir_fd) != 0) return HeldRemoval::HeldNotDurable;
  // The name is not every reference: a descriptor in flight in a socket
  // (O_PATH ones included), a bind mount in a namespace held only by such a
  // descriptor, an overlay whose lower layer it is, a queued fanotify event
  // keep the file readable after its last name goes, and the kernel's
  // census of opens counts none of them. Its bytes go first, durably.
  if (::ftruncate(held_fd, 0) != 0) {
    return put_back(dir_fd, name, holding_dir_fd, holding) ? HeldRemoval::NotRemoved
                                                           : HeldRemoval::LeftHeld;
  }
  const bool discarded = ::fsync(held_fd) == 0;
  const int discard_error = errno;
  // Emptied, the file is no longer what its name stood for: it is never put
  // back.
  if (::unlinkat(holding_dir_fd, holding, 0) != 0) return HeldRemoval::EmptiedHeld;
  if (::fsync(holding_dir_fd) != 0) return HeldRemoval::RemovedNotDurable;
  if (discarded) return HeldRemoval::Removed;
  errno = discard_error;
  return HeldRemoval::RemovedNotDurable;
}

}  // namespace quarry781
