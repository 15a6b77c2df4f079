#include "fs/write_fully.h"

#include <errno.h>
#include <unistd.h>

namespace quarry781 {

bool write_fully(int fd, const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write that makes no progress would loop forever; the file is short.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace quarry781
