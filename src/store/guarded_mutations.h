// The only ways the store code changes the file system. Each stands in for
// one system call and keeps its contract: a descriptor or 0 on success, -1
// with errno on failure. Each lets through only the few changes the finish
// operation needs, on pinned objects only, and only while the phase that
// needs the change has armed it (StoreGuard); everything else is refused
// with EPERM before the real call is made. A change that really happened
// sets its effect flag in StoreGuard. The pinned objects are those of the
// pins passed in.
//
// This pair of files is the only place under src/store/ that calls openat
// with O_CREAT, mkdirat, renameat or unlinkat.
#pragma once

#include <sys/types.h>

#include "build_pins/build_pins.h"
#include "fs/remove_held.h"

namespace quarry781 {

// openat. Without O_CREAT (and O_TMPFILE) the call is made unchanged. The
// lock file ".reclaim.lock" of the pinned store root is opened without
// O_CREAT, never created. Only "record.pending" in the pinned active
// directory may be created, with O_EXCL and mode 0600, while record writing
// is armed.
int guarded_openat(int dir_fd, const char* name, int flags, mode_t mode, const BuildPins& pins);

// mkdirat that never creates: -1 with EEXIST only for the exact pinned store
// root asked with mode 0700, EPERM otherwise.
int guarded_mkdirat(int dir_fd, const char* name, mode_t mode, const BuildPins& pins);

// renameat of "record.pending" over "record" in the pinned active
// directory while record writing is armed; records the new record's inode.
int guarded_renameat(int old_dir_fd, const char* old_name, int new_dir_fd, const char* new_name,
                     const BuildPins& pins);

// Why a guarded removal of a file failed, where whoever repairs the device
// must tell the reasons apart (None: removed, or refused for a reason the
// caller's own words cover), and the kernel's errno for KernelRefused.
struct FileRemovalFailure {
  RemovalFailure reason = RemovalFailure::None;
  int error = 0;
};

// unlinkat of the pinned backup, of the record this process committed, and
// (AT_REMOVEDIR) of the pinned active directory, while removal is armed.
// A file is removed by remove_under_lease (fs/remove_under_lease.h) through
// a descriptor of our own, proven to be the object checked: the write lease
// is refused (EBUSY here) while any other open of the file exists, also one
// that no /proc entry shows (a descriptor in flight in a socket, a loop
// device), and held over the removal. After the removal the object must have
// no link left; otherwise -1 with EBUSY and no effect flag. Why a file's
// removal failed goes to `why` when it is given.
int guarded_unlinkat(int dir_fd, const char* name, int flags, const BuildPins& pins,
                     FileRemovalFailure* why = nullptr);

}  // namespace quarry781
