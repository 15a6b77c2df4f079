#include "fs/open_anchored.h"

#include <fcntl.h>

#include "base/error.h"
#include "fs/path_rules.h"

namespace quarry781 {
namespace {

// O_NOFOLLOW refuses a link at every step, so no component can redirect the
// walk; O_DIRECTORY makes a non-directory in the middle fail at its own
// step; O_NONBLOCK keeps a FIFO or device from blocking the open.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

int final_flags(bool directory, int access) {
  return directory ? kDirectoryFlags : (access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

UniqueFd open_anchored(const std::string& path, bool directory, int access) {
  require(is_safe_absolute_path(path), "invalid_path");

  UniqueFd current(::open("/", O_DIRECTORY | O_CLOEXEC));
  const std::string root_message = syscall_message("open root", "");
  require(current.valid(), root_message);

  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string component = path.substr(start, last ? std::string::npos : slash - start);
    require(!component.empty() && component != "." && component != "..", "invalid_path_component");

    const int flags = last ? final_flags(directory, access) : kDirectoryFlags;
    UniqueFd next(::openat(current.get(), component.c_str(), flags));
    const std::string message = syscall_message("open", path);
    require(next.valid(), message);

    current = std::move(next);
    if (last) return current;
    start = slash + 1;
  }
}

}  // namespace quarry781
