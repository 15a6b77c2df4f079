/*
 * Resolves an absolute path by opening each component relative to the directory opened before it,
 * so renaming a directory already passed cannot redirect the remaining steps. Each failure leaves
 * through stopped, which fills the outcome and errno alike. The caller's hook runs once the last
 * name has passed the component check.
 */
#include "fs/anchored_walk.h"

#include <errno.h>
#include <fcntl.h>

namespace quarry781 {
namespace {

UniqueFd stopped(WalkOutcome& outcome, WalkStop stop, int error) {
  outcome.stop = stop;
  outcome.error = error;
  errno = error;
  return UniqueFd();
}

}  // namespace

UniqueFd walk_anchored(const std::string& path, int directory_flags, int final_flags,
                       const BeforeLastStep& before_last, WalkOutcome& outcome) {
  outcome = WalkOutcome{};
  if (path.empty() || path.front() != '/') {
    return stopped(outcome, WalkStop::UnsafeComponent, EINVAL);
  }
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return stopped(outcome, WalkStop::OpenRoot, errno);

  size_t start = 1;
  for (;;) {
    const size_t slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    // "/data/x" yields "data" (start 1, slash 5), then "x" (start 6, no slash). "/" alone, a
    // doubled slash or a trailing one yields an empty component and is refused.
    const std::string component = path.substr(start, last ? std::string::npos : slash - start);
    if (component.empty() || component == "." || component == "..") {
      return stopped(outcome, WalkStop::UnsafeComponent, EINVAL);
    }
    if (last && before_last && !before_last(current.get(), component.c_str())) {
      return stopped(outcome, WalkStop::BeforeLast, errno);
    }
    UniqueFd next(
        ::openat(current.get(), component.c_str(), last ? final_flags : directory_flags, 0));
    if (!next.valid()) return stopped(outcome, WalkStop::OpenComponent, errno);
    current = std::move(next);
    if (last) return current;
    start = slash + 1;
  }
}

}  // namespace quarry781
