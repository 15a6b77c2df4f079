#include "fs/kernel_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "fs/unique_fd.h"

namespace quarry781 {

std::string read_kernel_stream(const std::string& path, uint32_t max) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const std::string open_message = syscall_message("open kernel stream", path);
  require(fd.valid(), open_message);

  // Per-process files of a non-root process belong to that process's uid;
  // those are refused so that only the kernel's own account is trusted.
  struct stat st;
  require(::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
              (st.st_mode & 022) == 0,
          "kernel_stream_metadata_invalid");

  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    const std::string read_message = n < 0 ? syscall_message("read kernel stream", path) : "";
    require(n >= 0, read_message);
    if (n == 0) return content;
    content.append(chunk, static_cast<size_t>(n));
    require(content.size() <= max, "kernel_stream_size_exceeded");
  }
}

}  // namespace quarry781
