#include "fs/open_anchored.h"

#include <fcntl.h>

#include "base/error.h"
#include "fs/anchored_walk.h"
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
  WalkOutcome outcome;
  UniqueFd fd =
      walk_anchored(path, kDirectoryFlags, final_flags(directory, access), nullptr, outcome);
  switch (outcome.stop) {
    case WalkStop::None:
      return fd;
    case WalkStop::OpenRoot:
      throw Error(syscall_message("open root", ""));
    case WalkStop::UnsafeComponent:
      throw Error("invalid_path_component");
    case WalkStop::BeforeLast:
    case WalkStop::OpenComponent:
      break;
  }
  throw Error(syscall_message("open", path));
}

}  // namespace quarry781
