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
// Directories are not removed this way: a directory can only be put back
// by a rename, which replaces an empty directory made under the name in
// the meantime, and a directory another program is filling must stay where
// it is. An empty directory is removed in place (rmdir fails on anything
// else).
#pragma once

namespace quarry781 {

// Every name this removal gives an entry in the holding directory begins
// with this; a reader of that directory knows a held entry by it.
inline constexpr char kHoldingNamePrefix[] = ".held-for-removal.";

enum class HeldRemoval {
  // The held file's entry is gone and the holding directory synced.
  Removed,
  // The entry is gone, but the holding directory's fsync failed (errno):
  // after a crash the file may be back under its holding name.
  RemovedNotDurable,
  // Another object was under the name; it is back under its name, both
  // directories synced.
  PutBack,
  // Another object was under the name and could not be put back (a
  // directory, the name taken again meanwhile, a failed call): it is whole
  // under its holding name (".held-for-removal.<pid>.<n>"), and perhaps
  // under its name as well.
  LeftHeld,
  // Nothing moved (errno): the holding name taken (EEXIST), no such name
  // (ENOENT), another file system (EXDEV), a mount point (EBUSY)... Also
  // when the held file reached the holding name but could not be removed
  // there and was put back.
  NotRemoved,
};

// Removes `name` of `dir_fd` when it leads to the file open as `held_fd`,
// by way of a fresh name in `holding_dir_fd`, which must be on the same
// file system. Making the entry's removal from `dir_fd` durable is the
// caller's fsync of `dir_fd`; the held file may still have other links
// (its st_nlink tells).
HeldRemoval remove_held_file(int dir_fd, const char* name, int held_fd, int holding_dir_fd);

}  // namespace quarry781
