// Removal of a file's directory entry only when it leads to the file
// already held open.
//
// The kernel removes a name, not an object: whatever another process puts
// under the name between the last check and unlinkat is what unlinkat
// removes, and nothing brings it back. Renaming can be undone, so the entry
// is first renamed into a holding directory (one that belongs to this
// process's own work, where no other program puts anything); the rename
// takes, in one step, whatever the name led to. Only when that is the held
// file is it removed there; anything else is put back under its name,
// never over an entry that appeared there meanwhile.
//
// Once the holding name is proven to lead to the held file and the move is
// synced, the file's bytes are discarded (truncated to 0, synced) before its
// last name goes: references no census counts (a descriptor in flight, a
// bind mount in a namespace held only by one, an overlay's lower layer, a
// queued fanotify event) then reach an empty file. held_fd must be open for
// writing.
//
// Directories are not removed this way: a directory can only be put back
// by a rename, which replaces an empty directory made under the name in
// the meantime, and a directory another program is filling must stay where
// it is. An empty directory is removed in place (rmdir fails on anything
// else).
#pragma once

#include <cstring>

namespace quarry781 {

// Every holding name begins so; anything under such a name in a holding
// directory was taken there by a removal that did not finish.
inline constexpr const char kHoldingNamePrefix[] = ".held-for-removal.";

// Whether a directory entry's name is a holding name.
inline bool is_holding_name(const char* name) {
  return std::strncmp(name, kHoldingNamePrefix, sizeof kHoldingNamePrefix - 1) == 0;
}

enum class HeldRemoval {
  // The held file's bytes are discarded, its entry is gone, and the file
  // and the holding directory are synced.
  Removed,
  // The entry is gone, but the sync of the emptied file or of the holding
  // directory failed (errno): after a crash the file may be back under its
  // holding name, emptied or not.
  RemovedNotDurable,
  // The held file was emptied under its holding name, but that name could
  // not be removed (errno): it stays there, empty.
  EmptiedHeld,
  // The held file is under its holding name, whole, but the move could not
  // be synced (errno): nothing more was done, and after a crash it may be
  // under either name.
  HeldNotDurable,
  // Another object was under the name; it is back under its name, both
  // directories synced.
  PutBack,
  // Another object was under the name and could not be put back (a
  // directory, the name taken again meanwhile, a failed call): it is whole
  // under its holding name (".held-for-removal.<pid>.<n>"), and perhaps
  // under its name as well. Also the held file itself, whole, when it could
  // not be emptied and not be put back either.
  LeftHeld,
  // Nothing moved (errno): every holding name tried was taken (EEXIST), no
  // such name (ENOENT), another mount (EXDEV), a mount point (EBUSY)... Also
  // when the held file reached the holding name but could not be emptied
  // there (errno of ftruncate), and it was put back whole. (A move that
  // could not be synced is HeldNotDurable: it is not put back.)
  NotRemoved,
};

// Why a removal of a held file did not happen, where what is on disk differs
// for each reason and whoever repairs the device must tell them apart.
enum class RemovalFailure {
  None,
  // Another open of the file exists (a write lease was refused): nothing
  // moved.
  OpenElsewhere,
  // Another object was under the name when the removal took it; it is back
  // under its name.
  PutBack,
  // Another object was under the name and could not be put back (or the
  // held file could be neither emptied nor put back): it is whole under a
  // holding name in the holding directory.
  LeftHeld,
  // The file's entry is gone, but a sync after it failed: after a crash it
  // may be back under its holding name.
  NotDurable,
  // The file's bytes are discarded, but its holding name could not be
  // removed: it is empty under that name in the holding directory.
  EmptiedHeld,
  // The file is whole under its holding name, the move not known durable.
  HeldNotDurable,
  // The holding directory is on another mount than the name (EXDEV):
  // nothing moved.
  CrossesMounts,
  // The file was removed, but an open of it began while the removal held
  // its write lease: a blocking opener gets the removed file at the
  // release (a non-blocking one failed; the lease shows both alike).
  OpenedDuringRemoval,
  // The name is a mount point (EBUSY from the rename): nothing moved.
  MountPoint,
  // The kernel refused a step for another reason (the errno says which):
  // nothing moved, or the file was put back whole.
  KernelRefused,
};

// The reason for an outcome of remove_held_file and the errno it left; None
// for Removed.
RemovalFailure removal_failure_of(HeldRemoval outcome, int error);

// Removes `name` of `dir_fd` when it leads to the file open as `held_fd`,
// by way of a fresh name in `holding_dir_fd`, which must be on the same
// mount. A holding name is never one already in use: the rename refuses to
// replace (RENAME_NOREPLACE; on kernels without it, after a look that finds
// the name free) and the next name is tried, a bounded number of times. Making the entry's removal
// from `dir_fd` durable is the caller's fsync of `dir_fd`; the held file may still have other links
// (its st_nlink tells).
HeldRemoval remove_held_file(int dir_fd, const char* name, int held_fd, int holding_dir_fd);

}  // namespace quarry781
