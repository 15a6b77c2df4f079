#include "store/guarded_mutations.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "build_pins/build_pins.h"
#include "fs/remove_under_lease.h"
#include "fs/unique_fd.h"
#include "store/store_guard.h"
#include "store/store_stat.h"

namespace quarry781 {
namespace {

int refuse() {
  errno = EPERM;
  return -1;
}

int in_use() {
  errno = EBUSY;
  return -1;
}

bool named(const char* name, const char* expected) {
  return ::strcmp(name, expected) == 0;
}

bool on_store_device(const struct stat& st, const BuildPins& pins) {
  return device_of(st) == pins.store_device;
}

// The descriptor is the store's directory with this inode, private to us.
bool is_pinned_directory(int dir_fd, uint64_t inode, const BuildPins& pins) {
  struct stat st;
  if (::fstat(dir_fd, &st) != 0) return false;
  return on_store_device(st, pins) && is_private_store_directory(st) && inode_of(st) == inode;
}

// The name is a private single-link regular file of ours on the store device.
bool is_owned_file(int dir_fd, const char* name, struct stat& st, const BuildPins& pins) {
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return on_store_device(st, pins) && is_private_store_file(st) && st.st_gid == ::getegid();
}

bool creates(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Which effect flag a permitted removal sets; null when it is refused.
bool* permitted_file_removal(int dir_fd, const char* name, const BuildPins& pins) {
  StoreGuard& guard = store_guard();
  struct stat st;
  if (!is_pinned_directory(dir_fd, pins.active_inode, pins) ||
      !is_owned_file(dir_fd, name, st, pins)) {
    return nullptr;
  }
  // Only the record this process put in place may go, never the agent's.
  if (named(name, kRecordName) && guard.mark_completed_committed &&
      inode_of(st) == guard.committed_record_inode) {
    return &guard.record_removed;
  }
  if (named(name, kBackupName) && inode_of(st) == pins.backup_inode) return &guard.backup_removed;
  return nullptr;
}

bool* permitted_directory_removal(int dir_fd, const char* name, const BuildPins& pins) {
  StoreGuard& guard = store_guard();
  struct stat st;
  if (!named(name, kActiveName) || !is_pinned_directory(dir_fd, guard.store_root_inode, pins) ||
      ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !is_private_store_directory(st) ||
      inode_of(st) != pins.active_inode) {
    return nullptr;
  }
  return &guard.active_directory_removed;
}

// A descriptor of the object the name leads to now, opened without following
// a link and proven to be the object the checks saw (device and inode).
UniqueFd open_checked_object(int dir_fd, const char* name, int flags, const struct stat& seen) {
  // O_NOCTTY: a terminal put under the name never becomes ours.
  UniqueFd fd(
      ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_dev != seen.st_dev ||
      st.st_ino != seen.st_ino) {
    return UniqueFd();
  }
  return fd;
}

// The directory lent for removals is a private directory of ours on the
// store device.
bool holding_directory_lent(int fd, const BuildPins& pins) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && on_store_device(st, pins) &&
         is_private_store_directory(st);
}

// The active directory, removed in place once its name is proven again:
// rmdir fails on a directory that holds anything, so nothing but an empty
// directory can go (its users were found by the consumer scan).
int remove_directory(int dir_fd, const char* name, const struct stat& target, bool& effect) {
  const UniqueFd object = open_checked_object(dir_fd, name, O_DIRECTORY, target);
  if (!object.valid()) return refuse();
  if (!name_shows(dir_fd, name, object.get())) return in_use();
  if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0) return -1;
  effect = true;
  return 0;
}

// What the removal of a held file answers for each outcome.
int file_removal_result(HeldRemoval outcome) {
  switch (outcome) {
    case HeldRemoval::Removed:
      return 0;
    case HeldRemoval::PutBack:
      errno = EBUSY;
      return -1;
    case HeldRemoval::LeftHeld:
      errno = ENOTRECOVERABLE;
      return -1;
    case HeldRemoval::EmptiedHeld:        // errno of the failed unlinkat
    case HeldRemoval::HeldNotDurable:     // errno of the failed fsync
    case HeldRemoval::RemovedNotDurable:  // errno of the fsync
    case HeldRemoval::NotRemoved:         // errno of the failed call
      return -1;
  }
  return -1;
}

// A file, removed only while nobody else has it open and only if it is the
// object the checks saw (remove_under_lease): anything else put under the
// name is put back (EBUSY) or, when that cannot be done, left whole under
// its holding name (ENOTRECOVERABLE). The effect flag is set once the file
// is gone with no link left, also when an open began during the removal
// (EBUSY) or the lease could not be given back (its errno).
int remove_file(int dir_fd, const char* name, const struct stat& target, bool& effect,
                const BuildPins& pins, FileRemovalFailure* why) {
  const int holding_fd = store_guard().holding_dir_fd;
  if (!holding_directory_lent(holding_fd, pins)) return refuse();
  // Open for writing: its bytes are discarded before its last name goes.
  const UniqueFd object = open_checked_object(dir_fd, name, O_RDWR, target);
  if (!object.valid()) return refuse();
  const LeasedRemoval done = remove_under_lease(dir_fd, name, object.get(), holding_fd);
  if (why != nullptr) *why = {done.failure(), done.error};
  switch (done.outcome) {
    case LeasedOutcome::Removed:
      effect = true;
      return 0;
    case LeasedOutcome::LeaseRefused:
    case LeasedOutcome::OpenElsewhere:
    case LeasedOutcome::NameChanged:
    case LeasedOutcome::LinkLeft:
      return in_use();
    case LeasedOutcome::RemovalStopped:
      errno = done.error;
      return file_removal_result(done.removal);
    case LeasedOutcome::OpenedDuring:
      effect = true;
      return in_use();
    case LeasedOutcome::NotReleased:
      effect = true;
      errno = done.error;
      return -1;
  }
  return in_use();
}

}  // namespace

int guarded_openat(int dir_fd, const char* name, int flags, mode_t mode, const BuildPins& pins) {
  if (!creates(flags)) return ::openat(dir_fd, name, flags);
  const StoreGuard& guard = store_guard();
  // The lease file is the agent's: opened if it is there, never made.
  if (named(name, kLockName) && (flags & O_TMPFILE) != O_TMPFILE &&
      is_pinned_directory(dir_fd, guard.store_root_inode, pins)) {
    return ::openat(dir_fd, name, flags & ~O_CREAT);
  }
  if (!guard.record_write_armed || !named(name, kPendingName) || (flags & O_TMPFILE) == O_TMPFILE ||
      !is_pinned_directory(dir_fd, pins.active_inode, pins) || (flags & O_EXCL) == 0 ||
      mode != 0600) {
    return refuse();
  }
  return ::openat(dir_fd, name, flags, mode);
}

int guarded_mkdirat(int dir_fd, const char* name, mode_t mode, const BuildPins& pins) {
  const uint64_t root_inode = store_guard().store_root_inode;
  struct stat at;
  struct stat by_path;
  // EEXIST tells the caller to go on with an existing directory, so it is
  // given only for the exact pinned root, seen the same by descriptor and
  // by its full path.
  const bool pinned_root_exists = mode == 0700 && named(name, kStoreRootName) &&
                                  ::fstatat(dir_fd, name, &at, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  ::lstat(kStoreRootPath, &by_path) == 0 &&
                                  on_store_device(at, pins) && on_store_device(by_path, pins) &&
                                  at.st_ino == by_path.st_ino && inode_of(at) == root_inode &&
                                  is_private_store_directory(at);
  errno = pinned_root_exists ? EEXIST : EPERM;
  return -1;
}

int guarded_renameat(int old_dir_fd, const char* old_name, int new_dir_fd, const char* new_name,
                     const BuildPins& pins) {
  StoreGuard& guard = store_guard();
  const uint64_t active_inode = pins.active_inode;
  if (!guard.record_write_armed || !named(old_name, kPendingName) ||
      !named(new_name, kRecordName)) {
    return refuse();
  }
  if (!is_pinned_directory(old_dir_fd, active_inode, pins) ||
      !is_pinned_directory(new_dir_fd, active_inode, pins)) {
    return refuse();
  }
  struct stat pending;
  if (!is_owned_file(old_dir_fd, old_name, pending, pins)) return refuse();
  if (::renameat(old_dir_fd, old_name, new_dir_fd, new_name) != 0) return -1;
  guard.committed_record_inode = inode_of(pending);
  guard.mark_completed_committed = true;
  return 0;
}

int guarded_unlinkat(int dir_fd, const char* name, int flags, const BuildPins& pins,
                     FileRemovalFailure* why) {
  if (why != nullptr) *why = FileRemovalFailure{};
  if (!store_guard().removal_armed) return refuse();
  struct stat target;
  if (::fstatat(dir_fd, name, &target, AT_SYMLINK_NOFOLLOW) != 0 ||
      !on_store_device(target, pins)) {
    return refuse();
  }
  if (flags == AT_REMOVEDIR) {
    bool* effect = permitted_directory_removal(dir_fd, name, pins);
    if (effect == nullptr) return refuse();
    return remove_directory(dir_fd, name, target, *effect);
  }
  bool* effect = flags == 0 ? permitted_file_removal(dir_fd, name, pins) : nullptr;
  if (effect == nullptr) return refuse();
  return remove_file(dir_fd, name, target, *effect, pins, why);
}

}  // namespace quarry781
