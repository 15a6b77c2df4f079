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
  ::snprintf(name, sizeof name, ".held-for-removal.%ld.%u", static_cast<long>(::getpid()), ++taken);
}

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Puts the captured object back under its name, never over another entry:
// a file by a second link and the removal of the holding name, a directory
// by a rename onto a name just seen free. Whatever fails leaves the object
// whole under one of the two names.
void put_back(int dir_fd, const char* name, int holding_dir_fd, const char* held, int flags) {
  const int saved = errno;
  if (flags == AT_REMOVEDIR) {
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      ::renameat(holding_dir_fd, held, dir_fd, name);
    }
  } else if (::linkat(holding_dir_fd, held, dir_fd, name, 0) == 0) {
    ::unlinkat(holding_dir_fd, held, 0);
  }
  errno = saved;
}

}  // namespace

int remove_held_entry(int dir_fd, const char* name, int held_fd, int holding_dir_fd, int flags) {
  if (flags != 0 && flags != AT_REMOVEDIR) {
    errno = EINVAL;
    return -1;
  }
  struct stat held;
  if (::fstat(held_fd, &held) != 0) return -1;
  char holding[64];
  next_holding_name(holding);
  // renameat replaces what it finds under the new name: the name must be free.
  struct stat st;
  if (::fstatat(holding_dir_fd, holding, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;

  if (::renameat(dir_fd, name, holding_dir_fd, holding) != 0) return -1;
  if (::fstatat(holding_dir_fd, holding, &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_object(st, held)) {
    errno = EBUSY;
    put_back(dir_fd, name, holding_dir_fd, holding, flags);
    return -1;
  }
  if (::unlinkat(holding_dir_fd, holding, flags) != 0) {
    put_back(dir_fd, name, holding_dir_fd, holding, flags);
    return -1;
  }
  return ::fsync(holding_dir_fd);
}

}  // namespace quarry781
