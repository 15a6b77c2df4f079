#include "fs/remove_held.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarry781 {
namespace {

// A holding name of this process not used before by it.
void next_holding_name(char (&name)[64]) {
  static unsigned taken = 0;
  ::snprintf(name, sizeof name, "%s%ld.%u", kHoldingNamePrefix, static_cast<long>(::getpid()),
             ++taken);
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

HeldRemoval remove_held_file(int dir_fd, const char* name, int held_fd, int holding_dir_fd) {
  struct stat held;
  if (::fstat(held_fd, &held) != 0) return HeldRemoval::NotRemoved;
  char holding[64];
  next_holding_name(holding);
  // renameat replaces what it finds under the new name: the name must be
  // free. (A link of the held file there would even turn the rename into
  // nothing at all; the callers' st_nlink check sees that.)
  struct stat st;
  if (::fstatat(holding_dir_fd, holding, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return HeldRemoval::NotRemoved;
  }
  if (errno != ENOENT) return HeldRemoval::NotRemoved;
  if (::renameat(dir_fd, name, holding_dir_fd, holding) != 0) return HeldRemoval::NotRemoved;

  if (::fstatat(holding_dir_fd, holding, &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_object(st, held)) {
    return put_back(dir_fd, name, holding_dir_fd, holding) ? HeldRemoval::PutBack
                                                           : HeldRemoval::LeftHeld;
  }
  if (::unlinkat(holding_dir_fd, holding, 0) != 0) {
    return put_back(dir_fd, name, holding_dir_fd, holding) ? HeldRemoval::NotRemoved
                                                           : HeldRemoval::LeftHeld;
  }
  return ::fsync(holding_dir_fd) == 0 ? HeldRemoval::Removed : HeldRemoval::RemovedNotDurable;
}

}  // namespace quarry781
