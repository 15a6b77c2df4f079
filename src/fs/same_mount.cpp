#include "fs/same_mount.h"

#include <errno.h>
#include <stdio.h>

namespace quarry781 {

MountRelation mount_relation_for_rename(int dir_a, int dir_b) {
  if (::renameat(dir_a, ".", dir_b, ".") == 0) {
    // Not a rename any kernel performs; nothing can be concluded from it.
    errno = 0;
    return MountRelation::Unknown;
  }
  if (errno == EXDEV) return MountRelation::Different;
  if (errno == EBUSY) return MountRelation::Same;
  return MountRelation::Unknown;
}

}  // namespace quarry781
