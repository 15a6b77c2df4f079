#include "fs/inode_flags.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace quarry781 {

bool read_inode_flags(int fd, int& flags) {
  // The kernel writes an int, whatever width the request's encoding names.
  int read = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &read) != 0) return false;
  flags = read;
  return true;
}

bool is_immutable_or_append_only(int flags) {
  return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
}

}  // namespace quarry781
