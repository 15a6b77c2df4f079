#include "store/workspace_root.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "fs/anchored_walk.h"
#include "fs/unique_fd.h"
#include "store/guarded_mutations.h"
#include "store/store_stat.h"

namespace quarry781 {
namespace {

constexpr int kComponentFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool fail_with(std::string* error, int error_number, const char* message) {
  errno = error_number;
  if (error != nullptr) *error = message;
  return false;
}

bool is_absolute_directory_path(const std::string& path) {
  // Refuses "/" itself, which has no last component to create or judge.
  return path.size() >= 2 && path.front() == '/' && path.back() != '/';
}

// Only the final directory is judged: intermediate ones may belong to
// anyone, but none of them can be a link (O_NOFOLLOW at every step).
bool is_private_root(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 &&
         st.st_uid == ::geteuid();
}

}  // namespace

bool set_store_errno_error(std::string* error, const std::string& text) {
  // strerror and the string building may change errno, so it is saved first and put back for the
  // caller.
  const int saved = errno;
  if (error != nullptr) *error = text + ": " + ::strerror(saved);
  errno = saved;
  return false;
}

int open_workspace_root(const std::string& path, bool create, const BuildPins& pins,
                        std::string* error) {
  if (!is_absolute_directory_path(path)) {
    fail_with(error, EINVAL, "workspace root must be an absolute directory path");
    return -1;
  }
  // With create, the last component is asked of guarded_mkdirat first,
  // which answers EEXIST only for the pinned store root.
  BeforeLastStep create_last;
  if (create) {
    create_last = [&pins](int parent_fd, const char* name) {
      return guarded_mkdirat(parent_fd, name, 0700, pins) == 0 || errno == EEXIST;
    };
  }
  WalkOutcome outcome;
  UniqueFd current = walk_anchored(path, kComponentFlags, kComponentFlags, create_last, outcome);
  switch (outcome.stop) {
    case WalkStop::None:
      break;
    case WalkStop::OpenRoot:
      set_store_errno_error(error, "open root");
      return -1;
    case WalkStop::UnsafeComponent:
      fail_with(error, EINVAL, "workspace root has an unsafe path component");
      return -1;
    case WalkStop::BeforeLast:
      set_store_errno_error(error, "create workspace root");
      return -1;
    case WalkStop::OpenComponent:
      set_store_errno_error(error, "open workspace root component");
      return -1;
  }
  if (!is_private_root(current.get())) {
    current.reset();
    fail_with(error, EACCES, "workspace root must be owned by this UID with mode 0700");
    return -1;
  }
  return current.release();
}

int lock_workspace_root(int root_fd, const BuildPins& pins, std::string* error) {
  UniqueFd lock(guarded_openat(root_fd, kLockName,
                               O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600, pins));
  if (!lock.valid()) {
    set_store_errno_error(error, "open workspace serialization lock");
    return -1;
  }
  struct stat st;
  if (::fstat(lock.get(), &st) != 0 || !is_private_store_file(st)) {
    if (error != nullptr) *error = "unsafe workspace serialization lock";
    return -1;
  }
  // Never wait for the agent: if it holds the lease, the opening fails now.
  int locked;
  do {
    locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    set_store_errno_error(error, "lock workspace root");
    return -1;
  }
  return lock.release();
}

}  // namespace quarry781
