#include "fs/kernel_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/error.h"
#include "fs/read_to_end.h"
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

  BoundedText text = read_text_to_end(fd.get(), max);
  errno = text.error;
  const std::string read_message =
      text.end == TextEnd::Failed ? syscall_message("read kernel stream", path) : "";
  require(text.end != TextEnd::Failed, read_message);
  require(text.end == TextEnd::Whole, "kernel_stream_size_exceeded");
  return std::move(text.content);
}

}  // namespace quarry781
