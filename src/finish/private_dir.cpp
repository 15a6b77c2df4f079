#include "finish/private_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/anchored_walk.h"
#include "fs/path_rules.h"
#include "fs/write_fully.h"

namespace quarry781 {
namespace {

// O_NOFOLLOW at every step: no component may be a link, so the walk cannot
// be redirected out of the data partition. O_DIRECTORY makes a file in the
// middle fail at its own step.
constexpr int kWalkFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A fresh name only: O_EXCL with O_NOFOLLOW fails on any existing entry, a
// dangling link included, so nobody else's file is ever written.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned kTemporaryAttempts = 100;

// The whole 16-bit mode: type, permissions, set-id and sticky bits.
bool mode_is(const struct stat& st, mode_t expected) {
  return (st.st_mode & 0177777) == expected;
}

bool is_private_file(const struct stat& st) {
  return st.st_uid == 0 && mode_is(st, S_IFREG | 0600) && st.st_nlink == 1;
}

std::string temporary_name(const char* name, unsigned attempt) {
  return std::string(".") + name + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
}

// Closes now and reports close's result: a deferred write error surfaces
// only here on some file systems. The descriptor is gone either way.
bool close_reporting(UniqueFd& fd) {
  return ::close(fd.release()) == 0;
}

// The new file is ours alone, fully written and on disk.
bool fill_temporary(UniqueFd& fd, const std::string& content) {
  struct stat st;
  bool ok = ::fstat(fd.get(), &st) == 0 && is_private_file(st) &&
            write_fully(fd.get(), content.data(), content.size()) && ::fsync(fd.get()) == 0;
  const bool closed = close_reporting(fd);
  return ok && closed;
}

// Only root's private single-link file, or nothing, may be replaced: a link,
// a directory or a second hard link would make the rename change something
// other than the file this system owns.
bool target_replaceable(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return is_private_file(st);
}

}  // namespace

UniqueFd create_temporary_file(int dir_fd, const char* name, std::string& temporary) {
  for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    temporary = temporary_name(name, attempt);
    UniqueFd fd(::openat(dir_fd, temporary.c_str(), kCreateFlags, 0600));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

UniqueFd open_private_dir(const std::string& path, std::string& failure) {
  if (!is_strict_absolute_path(path)) {
    failure = kUnsafeHandoffRoot;
    return UniqueFd();
  }
  WalkOutcome outcome;
  UniqueFd current = walk_anchored(path, kWalkFlags, kWalkFlags, nullptr, outcome);
  if (!current.valid()) {
    failure = outcome.stop == WalkStop::OpenRoot ? kOpenRootFailed : kOpenHandoffDirectoryFailed;
    return UniqueFd();
  }
  struct stat st;
  if (::fstat(current.get(), &st) != 0 || st.st_uid != 0 || !mode_is(st, S_IFDIR | 0700)) {
    failure = kHandoffRootMode;
    return UniqueFd();
  }
  return current;
}

bool replace_file_durably(int dir_fd, const char* name, const std::string& content,
                          std::string& failure) {
  if (content.empty() || content.size() > kHandoffRecordMax) {
    failure = kOversizeHandoffRecord;
    return false;
  }
  std::string temporary;
  UniqueFd fd = create_temporary_file(dir_fd, name, temporary);
  if (!fd.valid()) {
    failure = kCreateReplacementFailed;
    return false;
  }
  const bool replaced = fill_temporary(fd, content) && target_replaceable(dir_fd, name) &&
                        ::renameat(dir_fd, temporary.c_str(), dir_fd, name) == 0 &&
                        ::fsync(dir_fd) == 0;
  if (!replaced) {
    // After a successful rename this finds nothing: the new content stays in
    // place, but it is not known to be durable, so the call still fails.
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    failure = kPersistReplacementFailed;
    return false;
  }
  return true;
}

}  // namespace quarry781
