/*
 * Gathers what a descriptor yields from its current offset, testing the limit after each chunk, so
 * content exceeds it by at most one chunk before the throw.
 */
#include "fs/read_fd_bounded.h"

#include <errno.h>
#include <unistd.h>

#include <stdexcept>

namespace quarry781 {

std::string read_fd_bounded(int fd, unsigned limit, const BoundedReadTokens& tokens) {
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(tokens.read_failed);
    if (n == 0) return content;
    content.append(chunk, static_cast<size_t>(n));
    if (content.size() > limit) throw std::runtime_error(tokens.too_large);
  }
}

}  // namespace quarry781
