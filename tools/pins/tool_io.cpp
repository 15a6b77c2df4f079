/*
 * Reads a regular file into memory up to a byte limit and writes text to standard output, with
 * each failure raised as ToolIoError.
 */
#include "tool_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "fs/unique_fd.h"
#include "fs/write_fully.h"

namespace quarry781 {

std::string read_input_file(const std::string& path, size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw ToolIoError(syscall_message("open", path));
  struct stat st;
  // Asks about the open descriptor, not the path, so the file checked is the one that is read even
  // if the path changes meanwhile.
  if (::fstat(fd.get(), &st) != 0) throw ToolIoError(syscall_message("fstat", path));
  if (!S_ISREG(st.st_mode)) throw ToolIoError(path + " is not a regular file");
  std::string bytes(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    // A read may return fewer bytes than asked, so the loop goes on until the limit or end of
    // file.
    const ssize_t n = ::read(fd.get(), &bytes[done], limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolIoError(syscall_message("read", path));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

void write_standard_output(const std::string& text) {
  // A write that writes nothing fails with EIO.
  if (!write_fully(STDOUT_FILENO, text)) {
    throw ToolIoError(syscall_message("write", "standard output"));
  }
}

}  // namespace quarry781
