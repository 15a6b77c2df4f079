#include "fs/stable_read.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/error.h"
#include "fs/open_anchored.h"

namespace quarry781 {
namespace {

struct stat fstat_or_throw(int fd) {
  struct stat st;
  require(::fstat(fd, &st) == 0, "fstat_failed");
  return st;
}

void read_exactly(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    require(n > 0, "read_truncated");
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string read_whole_file(int fd, uint32_t max) {
  const struct stat before = fstat_or_throw(fd);
  require(S_ISREG(before.st_mode) && before.st_size >= 0 &&
              static_cast<uint64_t>(before.st_size) <= max,
          "invalid_file_size");
  require(::lseek(fd, 0, SEEK_SET) == 0, "seek_failed");

  std::string content(static_cast<size_t>(before.st_size), '\0');
  read_exactly(fd, content.data(), content.size());

  const struct stat after = fstat_or_throw(fd);
  require(after.st_dev == before.st_dev && after.st_ino == before.st_ino &&
              after.st_size == before.st_size,
          "file_changed_while_reading");
  return content;
}

std::string read_file_bounded(const std::string& path, uint32_t max) {
  const UniqueFd fd = open_anchored(path, false, O_RDONLY);
  return read_whole_file(fd.get(), max);
}

}  // namespace quarry781
